#pragma once

#include <QMetaEnum>
#include <QObject>
#include <QString>

// The enumerations of a game configuration. Their enumerator names are the texts of the platform's JSON and of
// the map the page receives, so the names must not change.
class GameConfigurationOption : public QObject
{
    Q_OBJECT
public:
    // What the page's first screens concentrate on.
    enum ApplicationPhase : int {
        MigrationFocused = 0,
        NewRegistrationFocused = 1,
        RUXLoginOnly = 2,
    };
    Q_ENUM(ApplicationPhase)

    // Whether players must move their accounts from the earlier login first.
    enum MigrationType : int {
        None = 0,
        Skippable = 1,
        Forced = 2,
    };
    Q_ENUM(MigrationType)

    // Who hands the started game its authorisation code.
    enum Authenticator : int {
        MAuth = 0,
        Platform = 1,
    };
    Q_ENUM(Authenticator)

    // The value of an enumerator name, -1 for a text that names none. The name must match exactly: no other
    // letter case, no class scope in front.
    template <typename Enum> static Enum fromName(const QString& name)
    {
        return static_cast<Enum>(valueOf(QMetaEnum::fromType<Enum>(), name));
    }

    // The enumerator name of a value, empty for a value without one.
    template <typename Enum> static QString toName(Enum value)
    {
        return nameOf(QMetaEnum::fromType<Enum>(), static_cast<int>(value));
    }

private:
    static int valueOf(const QMetaEnum& enumeration, const QString& name);
    static QString nameOf(const QMetaEnum& enumeration, int value);
};
