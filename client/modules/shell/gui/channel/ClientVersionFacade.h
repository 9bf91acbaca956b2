/*
 * Declares a QObject wrapper that offers the version numbers and the build id as read-only
 * properties and the rest as invokable calls.
 */
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class IClientVersionModule;

// The client's version as the page reads it ("clientVersionService").
class ClientVersionFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int major READ major CONSTANT)
    Q_PROPERTY(int minor READ minor CONSTANT)
    Q_PROPERTY(int patch READ patch CONSTANT)
    Q_PROPERTY(QString buildId READ buildId CONSTANT)
public:
    ClientVersionFacade(IClientVersionModule* module, QObject* parent);

    int major() const;
    int minor() const;
    int patch() const;
    QString buildId() const;

    Q_INVOKABLE QString toString(bool includeBuild = false) const;
    Q_INVOKABLE QVariant getSwitchFileInfo();

private:
    // Not owned: QPointer turns null by itself when the module is destroyed, which is what each
    // getter tests for.
    QPointer<IClientVersionModule> m_module;
};
