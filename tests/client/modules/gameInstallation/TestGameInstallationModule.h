#pragma once

// A small installation module behind IGameInstallationModule: the start program of every game and start option
// is the path a test sets, and nothing is installed; the installation module runs in its own tests against the real
// launcher service.

#include "client/modules/gameInstallation/IGameInstallationModule.h"

class TestGameInstallationModule : public Modules::GameInstallation::IGameInstallationModule
{
    Q_OBJECT
public:
    using IGameInstallationModule::IGameInstallationModule;

    QtPromise::Promise::Ptr readInstalledGames() override { return QtPromise::Promise::createResolved(); }
    QtPromise::Promise::Ptr readGamesWithPendingInstallation() override { return QtPromise::Promise::createResolved(); }
    bool continueInstallation(const IGame*) override { return false; }
    QString iconPath(const IGame*, bool) override { return QString(); }
    QString startExePath(const IGame*, const StartOption&) override { return startProgram; }
    bool installGame(IGame*, const QString&, const Locale&, bool) override { return false; }
    bool addInstalledGame(IGame*, const QString&, const Locale&, bool) override { return false; }
    bool uninstallGame(const IGame*) override { return false; }
    void removeGameSettings(const IGame*) override { }

    QString startProgram;
};
