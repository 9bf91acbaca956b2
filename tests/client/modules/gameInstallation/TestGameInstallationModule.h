#pragma once

// A small installation module behind IGameInstallationModule: the start program of every game and start option
// is the path a test sets; the installation module itself comes with the installation of games.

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

    QString startProgram;
};
