#pragma once

// A small installation module behind IGameInstallationModule, with the readings, the start program and the icon
// as a test sets them; it records the installations it is asked to continue and installs nothing. The game's
// uninstall entry is the real one, so that the callers' tests see it go through the launcher service. The installation
// module runs in its own tests against the real launcher service.
//
// It adds no signals or slots, so it goes without a meta-object of its own: the registry finds it by its interface.

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class TestGameInstallationModule : public Modules::GameInstallation::IGameInstallationModule
{
public:
    using IGameInstallationModule::IGameInstallationModule;

    QtPromise::Promise::Ptr readInstalledGames() override;
    QtPromise::Promise::Ptr readGamesWithPendingInstallation() override;
    bool continueInstallation(const IGame* game) override;
    QString iconPath(const IGame*, bool fallBackToStartProgram) override
    {
        return fallBackToStartProgram ? icon : iconFile;
    }
    QString startExePath(const IGame*, const StartOption&) override { return startProgram; }
    bool installGame(IGame* game, const QString& directory, const Locale& locale, bool shortcutWanted) override;
    bool addInstalledGame(IGame* game, const QString& directory, const Locale& locale, bool shortcutWanted) override;
    bool uninstallGame(const IGame* game) override;
    void removeGameSettings(const IGame* game) override
    {
        if (removingSettings)
            removingSettings(game);
    }
    // The real entry, through whatever launcher service the test registered.
    void writeUninstallEntry(const IGame* game) override;
    void removeUninstallEntry(const IGame* game) override;

    // What the readings resolve with (a QSet<const IGame*>, or an empty value for no game stored), unless they are
    // rejected.
    QVariant installedGames;
    QVariant pendingGames;
    bool readingsRejected = false;
    int installedGamesRead = 0;
    int pendingGamesRead = 0;
    // What continueInstallation() answers, and the games it was asked for.
    bool continues = false;
    QList<const IGame*> continued;
    // The installations, adoptions and uninstallations asked for, as "installGame(<idString>, <folder>, <locale>,
    // shortcut|no shortcut)", "addInstalledGame(...)" and "uninstallGame(<idString>)"; none of them is taken up.
    QStringList calls;
    // When set, those three throw Exceptions::InternalError after recording the call.
    bool callsThrow = false;
    // The start program of every game and start option.
    QString startProgram;
    // The icon path with the fall-back to the start program, and the icon file's path without it.
    QString icon;
    QString iconFile;
    // Runs when the game's settings are to be removed; it may throw as the real removal does.
    std::function<void(const IGame*)> removingSettings;

private:
    QtPromise::Promise::Ptr reading(const QVariant& games) const;
    void throwIfAsked() const;
};
