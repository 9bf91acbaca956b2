#pragma once

#include "shared/localization/Locale.h"

#include <QObject>
#include <QString>

// One game of the catalogue in one region. Only what the game client API service and the telemetry events read
// of a game is declared so far; the game object itself comes with the game management.
class IGame : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString branch READ branch CONSTANT)
    Q_PROPERTY(QString languageLocale READ languageLocale CONSTANT)
    Q_PROPERTY(QString platformGameId READ platformGameId CONSTANT)
    Q_PROPERTY(QString region READ region CONSTANT)
public:
    using QObject::QObject;

    // The selected branch.
    virtual QString branch() const = 0;
    // The game's language locale.
    virtual QString languageLocale() const = 0;
    // The display locale; invalid when unset.
    virtual Locale displayLocaleValue() const = 0;
    // The game's id on the platform, a UUID text.
    virtual QString platformGameId() const = 0;
    // The game's region.
    virtual QString region() const = 0;
};
