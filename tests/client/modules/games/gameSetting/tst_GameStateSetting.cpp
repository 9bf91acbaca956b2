/*
 * Checks how GameStateSetting reads, writes and tests the flag bits of a game through the game
 * setting module. init() puts an in-memory module under the module registry, so a value written by
 * one call is what the next one reads, and the scope of each access can be looked up afterwards.
 * cleanup() deletes that module after each test, so no state carries over although the registry
 * lives on.
 */
#include "client/modules/games/gameSetting/GameStateSetting.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "shared/exceptions/Dependency.h"
#include "shared/module/ModuleRegistry.h"

#include <QMap>
#include <QTest>

namespace {

// Keeps the per-game values in memory, with the scope each was written in.
class TestGameSettingModule : public GameSettingModule
{
    Q_OBJECT
public:
    using GameSettingModule::GameSettingModule;

    // Value and scope go into separate maps under the same key, so a second write replaces both,
    // whatever scope it names.
    void saveGameSetting(const IGame* game, const QString& key, const QVariant& value, QSettings::Scope scope) override
    {
        values.insert(qMakePair(game, key), value);
        scopes.insert(qMakePair(game, key), scope);
    }
    QVariant loadGameSetting(
        const IGame* game, const QString& key, const QVariant& defaultValue, QSettings::Scope scope) override
    {
        // Logged before the lookup, so a read that ends in the default value leaves its scope
        // behind too.
        readScopes << scope;
        return values.value(qMakePair(game, key), defaultValue);
    }
    void removeGameSetting(const IGame* game, const QString& key, QSettings::Scope) override
    {
        values.remove(qMakePair(game, key));
    }

    QMap<QPair<const IGame*, QString>, QVariant> values;
    QMap<QPair<const IGame*, QString>, QSettings::Scope> scopes;
    QList<QSettings::Scope> readScopes;
};

}

// The per-game installation state, kept by the game setting module in the machine-wide scope.
class tst_GameStateSetting : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aGameNeverInstalledHasNoFlags();
    void writeReplacesTheWholeState();
    void aStoredTextReadsAsNoFlags();
    void needsTheGameSettingModule();

private:
    TestGameSettingModule* m_settings = nullptr;
    Game m_game;
    Game m_otherGame;
};

void tst_GameStateSetting::init()
{
    m_settings = new TestGameSettingModule();
    // Under the registry the module can be found by GameStateSetting, whose static calls are given
    // a game but no module.
    m_settings->setParent(ModuleRegistry::instance().data());
}

void tst_GameStateSetting::cleanup()
{
    delete m_settings;
    m_settings = nullptr;
}

void tst_GameStateSetting::aGameNeverInstalledHasNoFlags()
{
    QCOMPARE(GameStateSetting::read(&m_game), 0);
    QVERIFY(!GameStateSetting::hasFlag(&m_game, GameStateSetting::InstalledMask));
    // An empty list would give the zero scope, which is UserScope, so this also fails when nothing
    // was read.
    QCOMPARE(m_settings->readScopes.value(0), QSettings::SystemScope);
}

void tst_GameStateSetting::writeReplacesTheWholeState()
{
    GameStateSetting::write(&m_game, GameStateSetting::InstallationPending);
    QVERIFY(GameStateSetting::hasFlag(&m_game, GameStateSetting::InstallationPending));
    QVERIFY(!GameStateSetting::hasFlag(&m_game, GameStateSetting::InstalledMask));
    // The cast makes qMakePair build the map's key type; without it the pair would hold a Game
    // pointer.
    QCOMPARE(m_settings->scopes.value(qMakePair(static_cast<const IGame*>(&m_game), QStringLiteral("GameState"))),
        QSettings::SystemScope);

    // Read, change, write: a continued installation keeps its pending bit.
    GameStateSetting::write(&m_game, GameStateSetting::read(&m_game) | GameStateSetting::InstallationContinued);
    // 0x14 is 0x10 | 0x04, so both flags are set and no other bit is.
    QCOMPARE(GameStateSetting::read(&m_game), 0x14);

    GameStateSetting::write(&m_game, GameStateSetting::Installed);
    QVERIFY(GameStateSetting::hasFlag(&m_game, GameStateSetting::InstalledMask));
    QVERIFY(!GameStateSetting::hasFlag(&m_game, GameStateSetting::InstallationPending));
    QCOMPARE(GameStateSetting::read(&m_otherGame), 0);
}

void tst_GameStateSetting::aStoredTextReadsAsNoFlags()
{
    // Stored past write(), because write() takes a number and this text has none in it.
    m_settings->saveGameSetting(
        &m_game, QStringLiteral("GameState"), QStringLiteral("installed"), QSettings::SystemScope);
    QCOMPARE(GameStateSetting::read(&m_game), 0);
    QVERIFY(!GameStateSetting::hasFlag(&m_game, 0xff));
}

void tst_GameStateSetting::needsTheGameSettingModule()
{
    delete m_settings;
    // cleanup() deletes the pointer again, which is harmless only once it is null.
    m_settings = nullptr;
    QVERIFY_EXCEPTION_THROWN(GameStateSetting::read(&m_game), Exceptions::ModuleNotFound);
    QVERIFY_EXCEPTION_THROWN(GameStateSetting::write(&m_game, 1), Exceptions::ModuleNotFound);
}

QTEST_GUILESS_MAIN(tst_GameStateSetting)
#include "tst_GameStateSetting.moc"
