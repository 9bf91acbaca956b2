#pragma once

// The modules the page objects work with: those of the game manager's fixture (the real game manager against a
// loopback platform server, small modules for the rest) and a navigation module. Games are created through the
// real game manager.

#include "TestNavigationModule.h"
#include "tests/client/modules/games/gameManager/GameManagerFixture.h"

#include <QTest>

class GuiFixture : public GameManagerFixture
{
public:
    // A game of the catalogue, not coupled; its id string is its platform id.
    static inline const QString gameId = QStringLiteral("0f1e2d3c-4b5a-4678-9abc-def012345678");
    static inline const QString otherGameId = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");

    GuiFixture()
    {
        navigation = new TestNavigationModule(ModuleRegistry::instance().data());
        publishGame(gameId);
        publishGame(otherGameId);
    }
    ~GuiFixture() { delete navigation; }

    // The game object, created through the game manager; null when that fails.
    Game* createGame(const QString& platformGameId = gameId)
    {
        const auto outcome = watch(manager->getOrCreateGame(platformGameId, QString()));
        if (!QTest::qWaitFor([&outcome] { return outcome->settled; }))
            return nullptr;
        return outcome->resolvedAs<Game*>();
    }

    // The games the installation module reads as installed.
    void setInstalledGames(const QList<const IGame*>& games)
    {
        installation->installedGames = QVariant::fromValue(QSet<const IGame*>(games.cbegin(), games.cend()));
    }

    TestNavigationModule* navigation = nullptr;
};
