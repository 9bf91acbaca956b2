/*
 * Tests a single game object through its public interface: setters go in, and the checks compare
 * getters, emitted signals, log lines and calls to a patching test double. A fresh game, its two
 * modules and a log capture are made before every test run and torn down after it. Signals are
 * turned into short strings in one shared list, so a single comparison covers which notices came,
 * in what order and with what arguments. Tests that depend on the state machine first put it into
 * a chosen state, then call the game and look at the state that follows.
 */
#include "client/modules/games/gameManager/Game.h"

#include "client/modules/games/gameManager/GameStateMachine.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/client/modules/games/gameManager/TransitionRows.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LogCapture.h"

#include <QJsonArray>
#include <QTest>
#include <optional>

#include <log4cxx/logger.h>

#include <memory>

using M = GameStateMachine;

namespace {

// The letters are lower case on purpose of the favourites test: the upper-case form has to be a
// different string there.
const QString gameId = QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");

// The ways of changing a game that announce themselves.
enum class Change {
    Branch,
    KnownBranches,
    InstalledBuildId,
    UpdatingFromBuildId,
    PersistedData,
    LaunchOptions,
    UpdatePolicy,
    GameConfiguration,
};

// Goes through fromJson, so tests start from the same kind of data as a real configuration. The
// single start option has the type "default", which is the one getDefaultStartOption() returns.
// Both arguments may hold placeholders such as {branch}; nothing is resolved here.
GameConfiguration configuration(const QString& installDir, const QString& exe = QStringLiteral("bin/game"))
{
    return GameConfiguration::fromJson(QJsonObject {
        { "installDir", installDir },
        { "startOptions", QJsonArray { QJsonObject { { "type", "default" }, { "exe", exe } } } },
    });
}

}

// Lets the enum travel through QVariant, which addColumn and QFETCH need. It has to stand at
// global scope and before the first use of Change in a data table.
Q_DECLARE_METATYPE(Change)

// One game of the catalogue: its names, region and locale, configuration, change notices, and the decisions it
// takes with its state machine.
class tst_Game : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the private slots itself: initTestCase() once, a _data slot before the test it
    // is named after, and init() and cleanup() around every row of a table. Rows therefore never
    // see a game changed by an earlier row.
    void initTestCase();
    void init();
    void cleanup();
    void regionAndLocale_data();
    void regionAndLocale();
    void invalidRegionOfCoupledGame();
    void displayLocaleOfGameNotCoupled();
    void displayLocaleAsksForQuickRepair();
    void changeNotices_data();
    void changeNotices();
    void branchNames();
    void branchToken();
    void configurationPlaceholders();
    void configurationFromOutside_data();
    void configurationFromOutside();
    void productData();
    void uninstallEntryInMachineRegistry();
    void pageMap();
    void favourites();
    void startability_data();
    void startability();
    void abortDecision_data();
    void abortDecision();
    void abortWithoutPatchingModule();
    void processingQueueJob();
    void jobWithoutWork_data();
    void jobWithoutWork();

private:
    void addOwnAbortTransitions();
    // Records every change notice of the game, in order, with its arguments.
    void recordNotices();
    // Each line starts with its level, as in "ERROR Refusing ...". Valid only between init() and
    // cleanup(), while m_log holds an attachment.
    QStringList logLines() const { return m_log->linesWithLevel(); }

    Game* m_game = nullptr;
    // May be null at cleanup: the test without a patching module deletes it early and clears the
    // pointer.
    TestPatchingModule* m_patching = nullptr;
    SettingModule* m_settings = nullptr;
    // Notices in the order they were emitted. Tests clear it between steps, or skip earlier
    // entries with mid().
    QStringList m_notices;
    // Optional so that the capture can begin and end with each test run instead of living as long
    // as the test object.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_Game::initTestCase()
{
    // Logging has to be set up before the level is changed. With the root logger at its lowest
    // threshold, that threshold drops no message the tests want to count or compare.
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

// The modules exist before the game and are deleted after it, so the game can find them for its
// whole life. The log capture starts last, which keeps lines written during construction out of
// the tests' counts.
void tst_Game::init()
{
    m_patching = new TestPatchingModule(ModuleRegistry::instance().data());
    m_settings = new SettingModule(ModuleRegistry::instance().data());
    m_game = new Game;
    m_game->setPlatformGameId(gameId);
    m_notices.clear();
    m_log.emplace();
}

void tst_Game::cleanup()
{
    // The capture ends first, so messages written while the game and the modules are destroyed are
    // not recorded.
    m_log.reset();
    delete m_game;
    delete m_patching;
    delete m_settings;
}

// Call it once per test, after the preparing setters: only later signals are recorded, and a
// second call would connect everything again and double each entry. The connections end when the
// game is deleted in cleanup().
void tst_Game::recordNotices()
{
    // Adds nothing for the game under test, so expected strings stay short. A signal that carries
    // another game's pointer gets the prefix "<other>" and fails the comparison.
    const auto gameOf = [this](const IGame* game) { return game == m_game ? QString() : QStringLiteral("<other>"); };
    connect(m_game, &IGame::selectedBranchChanged, this, [=](const IGame* game, const QString& branch) {
        m_notices << gameOf(game) + "selectedBranchChanged(" + branch + ")";
    });
    connect(m_game, &IGame::selectedBranchChangedNotified, this, [=](const QString& branch) {
        m_notices << "selectedBranchChangedNotified(" + branch + ")";
    });
    connect(m_game, &IGame::knownBranchesChanged, this, [=](const IGame* game, const QVariantList& branches) {
        m_notices << gameOf(game) + "knownBranchesChanged(" + QString::number(branches.size()) + ")";
    });
    connect(m_game, &IGame::knownBranchesChangedNotified, this, [=](const QVariantList& branches) {
        m_notices << "knownBranchesChangedNotified(" + QString::number(branches.size()) + ")";
    });
    connect(m_game, &IGame::installedBuildIdChanged, this, [=](const IGame* game, int buildId) {
        m_notices << gameOf(game) + "installedBuildIdChanged(" + QString::number(buildId) + ")";
    });
    connect(m_game, &IGame::notifyInstalledBuildIdChanged, this, [=](int buildId) {
        m_notices << "notifyInstalledBuildIdChanged(" + QString::number(buildId) + ")";
    });
    connect(m_game, &IGame::updatingFromBuildIdChanged, this, [=](const IGame* game, int buildId) {
        m_notices << gameOf(game) + "updatingFromBuildIdChanged(" + QString::number(buildId) + ")";
    });
    connect(m_game, &IGame::launchOptionsChanged, this, [=](const IGame* game, const QString& options) {
        m_notices << gameOf(game) + "launchOptionsChanged(" + options + ")";
    });
    // The policy is written as its number; UpdateOnRequest appears as 1 in the expected strings.
    connect(m_game, &IGame::updatePolicyChanged, this, [=](const IGame* game, GameUpdatePolicy policy) {
        m_notices << gameOf(game) + "updatePolicyChanged(" + QString::number(policy) + ")";
    });
    // QVariantMap keeps its keys sorted, so data given as tab, seen is recorded as "seen,tab"
    // whatever the order of insertion.
    connect(m_game, &IGame::persistedDataChanged, this, [=](const IGame* game, const QVariantMap& data) {
        m_notices << gameOf(game) + "persistedDataChanged(" + QStringList(data.keys()).join(',') + ")";
    });
    connect(m_game, &IGame::notifyPersistedDataChanged, this, [=](const QVariantMap& data) {
        m_notices << "notifyPersistedDataChanged(" + QStringList(data.keys()).join(',') + ")";
    });
    connect(m_game, &IGame::displayLocaleChanged, this, [=](const IGame* game, const QString& locale) {
        m_notices << gameOf(game) + "displayLocaleChanged(" + locale + ")";
    });
    connect(m_game, &IGame::gameConfigurationChanged, this, [=] { m_notices << "gameConfigurationChanged()"; });
    connect(m_game, &IGame::processingAborted, this, [=](const IGame* game) {
        m_notices << gameOf(game) + "processingAborted()";
    });
    // The machine has signals with the same names as the game's. The prefix "machine." keeps them
    // apart and makes visible which of the two spoke first.
    connect(
        m_game->gameStateMachine(), &M::processingAborted, this, [=] { m_notices << "machine.processingAborted()"; });
    connect(m_game->gameStateMachine(), &M::quickRepair, this, [=] { m_notices << "machine.quickRepair()"; });
    connect(m_game->gameStateMachine(), &M::branchSwitched, this, [=] { m_notices << "machine.branchSwitched()"; });
}

void tst_Game::regionAndLocale_data()
{
    QTest::addColumn<bool>("coupled");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("givenRegion");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("idString");
    QTest::addColumn<QString>("displayLocale");
    QTest::addColumn<QString>("languageLocale");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("logIdentifier");

    QTest::newRow("coupled: the region becomes the display locale") << true << ""
                                                                    << "en_gb"
                                                                    << "en-GB" << gameId + ".en-GB"
                                                                    << "en-GB"
                                                                    << "en" << gameId + " en-GB" << gameId + ".en-GB";
    // Two things are fixed by this row: the spelling is normalised (EN-us becomes en-US), and the
    // language code belongs to the pair of language and country, so en-US gives "us" while en-GB
    // gives "en". The shown name joins name and region with a space, the log identifier with a
    // dot.
    QTest::newRow("coupled, with a name") << true << "Zerkan Online"
                                          << "EN-us"
                                          << "en-US" << gameId + ".en-US"
                                          << "en-US"
                                          << "us"
                                          << "Zerkan Online en-US"
                                          << "Zerkan Online.en-US";
    // No special code exists for this pair, so the plain language "de" is the answer.
    QTest::newRow("coupled: the language's code where the pair has none")
        << true << ""
        << "de-AT"
        << "de-AT" << gameId + ".de-AT"
        << "de-AT"
        << "de" << gameId + " de-AT" << gameId + ".de-AT";
    // Without coupling the region is neither normalised nor added to the id, the shown name or the
    // log identifier, and the display locale stays empty until someone sets it.
    QTest::newRow("not coupled: the region as given") << false << "Zerkan Online"
                                                      << "EN_gb"
                                                      << "EN_gb" << gameId << ""
                                                      << ""
                                                      << "Zerkan Online"
                                                      << "Zerkan Online";
}

void tst_Game::regionAndLocale()
{
    QFETCH(bool, coupled);
    QFETCH(QString, displayName);
    QFETCH(QString, givenRegion);
    recordNotices();

    // In the order the game factory fills a game.
    m_game->setRegion(givenRegion);
    // Only now does the game learn whether region and locale are coupled, after the region was
    // already given. The checks below therefore also prove that a region set earlier is taken over
    // at this point.
    m_game->setProductConfiguration({ { "coupled_client_server_locale", coupled },
        { "display_name", QVariantMap { { "default", displayName } } } });

    QTEST(m_game->region(), "region");
    QTEST(m_game->idString(), "idString");
    QTEST(m_game->displayLocale(), "displayLocale");
    QTEST(m_game->languageLocale(), "languageLocale");
    QTEST(m_game->displayName(), "shownName");
    QTEST(m_game->logIdentifier(), "logIdentifier");
    QCOMPARE(m_game->isClientServerLocaleCoupled(), coupled);
    // The key contains idString(), so a coupled game gets its own uninstall entry for each region.
    QCOMPARE(m_game->uninstallRegistryKey(),
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + m_game->idString() + "}");
    // Exactly one notice for a coupled game, although region and coupling arrive in two separate
    // calls; none for the other.
    QCOMPARE(m_notices, coupled ? QStringList { "displayLocaleChanged(" + m_game->region() + ")" } : QStringList());

    // A coupled game's display locale is its region; another game takes what it is given.
    m_notices.clear();
    m_game->setDisplayLocale(Locale::parse(QStringLiteral("fr-FR"), QString()));
    QCOMPARE(m_game->displayLocale(), coupled ? m_game->region() : QStringLiteral("fr-FR"));
    QCOMPARE(m_notices, coupled ? QStringList() : QStringList { "displayLocaleChanged(fr-FR)" });
}

void tst_Game::invalidRegionOfCoupledGame()
{
    // Here the coupling is known before the region, the reverse of the order in regionAndLocale(),
    // so setRegion() itself has to derive the display locale.
    m_game->setProductConfiguration({ { "coupled_client_server_locale", true } });
    m_game->setRegion(QStringLiteral("en-GB"));
    recordNotices();
    m_log->clear();

    // A region that is no valid locale leaves the last good display locale in place and sends no
    // notice. The error names the game with the suffix .xx-QQ, so the region itself has already
    // changed when the locale is refused.
    m_game->setRegion(QStringLiteral("xx-QQ"));
    QCOMPARE(m_game->displayLocale(), QStringLiteral("en-GB"));
    QCOMPARE(m_notices, QStringList());
    QCOMPARE(logLines(),
        QStringList { "ERROR Received invalid regionLocale for game " + gameId + ".xx-QQ regionLocale xx-QQ" });
}

// A game without product configuration counts as not coupled. Of the four calls only the first has
// an effect: the second repeats the value, the third passes an empty locale, and the fourth has a
// country but the language -1.
void tst_Game::displayLocaleOfGameNotCoupled()
{
    recordNotices();
    const Locale german = Locale::parse(QStringLiteral("de-DE"), QString());
    m_game->setDisplayLocale(german);
    m_game->setDisplayLocale(german);
    m_game->setDisplayLocale(Locale());
    m_game->setDisplayLocale(Locale(-1, german.country));
    QCOMPARE(m_notices, QStringList { "displayLocaleChanged(de-DE)" });
    QVERIFY(m_game->displayLocaleValue() == german);
    QCOMPARE(m_game->languageLocale(), QStringLiteral("de"));
}

void tst_Game::displayLocaleAsksForQuickRepair()
{
    GameConfiguration localised = configuration(QStringLiteral("Game"));
    // With this flag a new display locale also makes the machine ask for a quick repair, after the
    // locale notice. The second call with de-DE is no change and so asks for nothing.
    localised.updateOnDisplayLocaleChanged = true;
    m_game->setGameConfiguration(localised);
    recordNotices();
    m_game->setDisplayLocale(Locale::parse(QStringLiteral("de-DE"), QString()));
    m_game->setDisplayLocale(Locale::parse(QStringLiteral("de-DE"), QString()));
    QCOMPARE(m_notices, QStringList({ "displayLocaleChanged(de-DE)", "machine.quickRepair()" }));

    // The helper builds a configuration without the flag, so replacing the old one switches the
    // repair request off again and only the locale notice remains.
    m_game->setGameConfiguration(configuration(QStringLiteral("Game")));
    m_notices.clear();
    m_game->setDisplayLocale(Locale::parse(QStringLiteral("fr-FR"), QString()));
    QCOMPARE(m_notices, QStringList({ "displayLocaleChanged(fr-FR)" }));
}

void tst_Game::changeNotices_data()
{
    // Each change is made twice with an equal value. Rows marked "only on a real change" expect
    // one round of notices, those marked "always" expect the same notice twice.
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("notices");

    QTest::newRow("branch: only on a real change")
        << Change::Branch << QStringList { "selectedBranchChanged(beta)", "selectedBranchChangedNotified(beta)" };
    QTest::newRow("known branches: only on a real change")
        << Change::KnownBranches << QStringList { "knownBranchesChanged(2)", "knownBranchesChangedNotified(2)" };
    QTest::newRow("installed build: only on a real change")
        << Change::InstalledBuildId
        << QStringList { "installedBuildIdChanged(42)", "notifyInstalledBuildIdChanged(42)" };
    QTest::newRow("updating-from build: only on a real change")
        << Change::UpdatingFromBuildId << QStringList { "updatingFromBuildIdChanged(41)" };
    // One change is announced by two signals, first the one that carries the game, then the one
    // with the value alone. The same pairing holds for the branch, the known branches and the
    // installed build.
    QTest::newRow("persisted data: only on a real change")
        << Change::PersistedData
        << QStringList { "persistedDataChanged(seen,tab)", "notifyPersistedDataChanged(seen,tab)" };
    QTest::newRow("launch options: always")
        << Change::LaunchOptions << QStringList { "launchOptionsChanged(-window)", "launchOptionsChanged(-window)" };
    QTest::newRow("update policy: always")
        << Change::UpdatePolicy << QStringList { "updatePolicyChanged(1)", "updatePolicyChanged(1)" };
    QTest::newRow("configuration: always")
        << Change::GameConfiguration << QStringList { "gameConfigurationChanged()", "gameConfigurationChanged()" };
}

void tst_Game::changeNotices()
{
    QFETCH(Change, change);
    QFETCH(QStringList, notices);
    recordNotices();
    // The same value twice; values equal but not identical count as the same.
    for (int i = 0; i < 2; ++i) {
        switch (change) {
        case Change::Branch:
            m_game->setBranch(QStringLiteral("beta"));
            break;
        case Change::KnownBranches:
            // The list is built anew in each pass, so the second one can only be recognised as
            // unchanged by comparing the contents.
            m_game->setKnownBranches({ QVariantMap { { "name", "default" }, { "token", "t1" } },
                QVariantMap { { "name", QStringLiteral("beta") }, { "token", "t2" } } });
            break;
        case Change::InstalledBuildId:
            m_game->setInstalledBuildId(42);
            break;
        case Change::UpdatingFromBuildId:
            m_game->setUpdatingFromBuildId(41);
            break;
        case Change::PersistedData:
            m_game->setPersistedData({ { "tab", "news" }, { "seen", QVariantList { 1, 2 } } });
            break;
        case Change::LaunchOptions:
            m_game->setLaunchOptions(QStringLiteral("-window"));
            break;
        case Change::UpdatePolicy:
            m_game->setUpdatePolicy(UpdateOnRequest);
            break;
        case Change::GameConfiguration:
            m_game->setGameConfiguration(configuration(QStringLiteral("Game")));
            break;
        }
    }
    QCOMPARE(m_notices, notices);
}

void tst_Game::branchNames()
{
    m_game->setBranch(QStringLiteral("beta"));
    recordNotices();
    m_log->clear();

    // Names that could climb out of a folder, add a path level, look like a command option, bring
    // in a placeholder or end a shell command. Each is refused with one error line, and the branch
    // set before stays selected without a notice.
    for (const char* hostile : { "../../etc", "beta/x", "-rf", "{installPath}", "beta;rm" })
        m_game->setBranch(QString::fromLatin1(hostile));
    QCOMPARE(m_game->branch(), QStringLiteral("beta"));
    QCOMPARE(m_notices, QStringList());
    QCOMPARE(logLines().size(), 5);
    QCOMPARE(logLines().first(), "ERROR Refusing the invalid branch name ../../etc for game " + gameId);

    // Switching checks the name as setBranch() does, but with its own message. After a refusal
    // there is still no branch to switch to, and the machine hears nothing, as the single
    // branchSwitched entry further down shows.
    m_game->switchBranch(QStringLiteral("../x"));
    QCOMPARE(m_game->branchToSwitchTo(), QString());
    QCOMPARE(logLines().last(), "ERROR Refusing to switch game " + gameId + " to the invalid branch name ../x");
    m_game->switchBranch(QStringLiteral("default"));
    QCOMPARE(m_game->branchToSwitchTo(), QStringLiteral("default"));
    QCOMPARE(m_notices, QStringList({ "machine.branchSwitched()" }));

    // The empty name clears the selection.
    m_game->setBranch(QString());
    // mid(1) skips the branchSwitched entry recorded above. Clearing is a real change, so both
    // branch notices come, with an empty name.
    QCOMPARE(m_notices.mid(1), QStringList({ "selectedBranchChanged()", "selectedBranchChangedNotified()" }));
}

void tst_Game::branchToken()
{
    // Covers the awkward lists too: "beta" appears twice, and the last entry is a string instead
    // of a map. The first match wins, so beta gives t-beta and not t-2, and the odd entry does no
    // harm.
    m_game->setKnownBranches({ QVariantMap { { "name", "default" }, { "token", "t-default" } },
        QVariantMap { { "name", "beta" }, { "token", "t-beta" } },
        QVariantMap { { "name", "beta" }, { "token", "t-2" } },
        QVariant(QStringLiteral("no map")) });
    // With no branch selected the token is empty; the entry named "default" is not used in its
    // place. An unknown name such as alpha gives an empty token as well.
    QCOMPARE(m_game->branchToken(), QString());
    m_game->setBranch(QStringLiteral("beta"));
    QCOMPARE(m_game->branchToken(), QStringLiteral("t-beta"));
    m_game->setBranch(QStringLiteral("alpha"));
    QCOMPARE(m_game->branchToken(), QString());
}

void tst_Game::configurationPlaceholders()
{
    m_game->setBranch(QStringLiteral("beta"));
    // {branch} is replaced by the selected branch, here giving beta/game. Both the resolved
    // structure and the map under installationDirectory show the replaced text.
    m_game->setGameConfiguration(configuration(QStringLiteral("{branch}/game"), QStringLiteral("{installPath}/game")));
    QCOMPARE(m_game->resolvedGameConfiguration().installDir, QStringLiteral("beta/game"));
    QCOMPARE(m_game->gameConfiguration().value(QStringLiteral("installationDirectory")),
        QVariant(QStringLiteral("beta/game")));

    // The stored configuration keeps its placeholders; every read resolves them anew.
    m_game->setBranch(QStringLiteral("live"));
    QCOMPARE(m_game->resolvedGameConfiguration().installDir, QStringLiteral("live/game"));
    // {installPath} stands for the installation directory, so {installPath}/game becomes
    // /games/Zerkan/game, although the configuration was set before the directory was known.
    m_game->setInstallationDirectory(QDir(QStringLiteral("/games/Zerkan")));
    QCOMPARE(
        m_game->resolvedGameConfiguration().getDefaultStartOption().executable, QStringLiteral("/games/Zerkan/game"));

    // An empty folder falls back to the platform game id.
    m_log->clear();
    m_game->setGameConfiguration(configuration(QString()));
    QCOMPARE(m_game->resolvedGameConfiguration().installDir, gameId);
    // Every log level is captured, so the filter keeps other messages of the same calls from
    // breaking the comparison.
    QCOMPARE(logLines().filter(QStringLiteral("WARN")),
        QStringList { "WARN Game configuration contains empty installation directory, falling back to game id" });
}

void tst_Game::configurationFromOutside_data()
{
    // The valid column judges the configuration after its placeholders are replaced. A text that
    // looks harmless as stored can still turn invalid through the branch or the installation path.
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("valid");

    QTest::newRow("branch in the folder name") << "beta"
                                               << "Zerkan {branch}"
                                               << "bin/game" << true;
    QTest::newRow("branch in the program's path") << "beta"
                                                  << "Zerkan"
                                                  << "{branch}/game" << true;
    // {branch}/game becomes beta/game, two levels where the folder must be a single name, so it is
    // invalid. In the program's path above, the same text is allowed.
    QTest::newRow("a folder that becomes two") << "beta"
                                               << "{branch}/game"
                                               << "bin/game" << false;
    QTest::newRow("a folder that becomes the installation path") << "beta"
                                                                 << "{installPath}"
                                                                 << "bin/game" << false;
    // The program has to be given relative to the installation folder. /games/Zerkan/game is
    // refused although it lies inside that folder.
    QTest::newRow("a program in the installation folder by its absolute path") << "beta"
                                                                               << "Zerkan"
                                                                               << "{installPath}/game" << false;
    // setBranch() refuses ../.. and no branch is selected, so the folder keeps the literal text
    // {branch}, which counts as a valid single name.
    QTest::newRow("a refused branch leaves its placeholder") << "../.."
                                                             << "{branch}"
                                                             << "bin/game" << true;
}

void tst_Game::configurationFromOutside()
{
    QFETCH(QString, branch);
    QFETCH(QString, installDir);
    QFETCH(QString, executable);
    QFETCH(bool, valid);
    m_game->setInstallationDirectory(QDir(QStringLiteral("/games/Zerkan")));
    m_game->setBranch(branch);
    m_game->setGameConfiguration(configuration(installDir, executable));
    QVERIFY(m_game->resolvedGameConfiguration().isValid() == valid);
    // Holds for every row, valid or not: the text of a refused branch must never reach the folder
    // name.
    QVERIFY(!m_game->resolvedGameConfiguration().installDir.contains(QStringLiteral("..")));
}

void tst_Game::productData()
{
    // Defaults before any product data: the name falls back to the platform game id, and the game
    // counts as handled by the platform.
    QCOMPARE(m_game->displayName(), gameId);
    QVERIFY(m_game->isHandledByPlatform());
    m_game->setProductConfiguration({
        { "client_icon", "icon.ico" },
        { "product_website", "https://zerkan.example/games/online?x=a b" },
        { "game_internal_name", "online" },
        { "game_handled_by_platform", false },
        { "supported_locales", QStringList { "de_DE" } },
        { "regions", QVariantList { QVariantMap { { "id", "EU" } }, QVariantMap { { "name", "NA" } } } },
    });
    QCOMPARE(m_game->clientIcon(), QStringLiteral("icon.ico"));
    QCOMPARE(m_game->productWebsite(), QUrl(QStringLiteral("https://zerkan.example/games/online?x=a%20b")));
    QCOMPARE(m_game->internalGameName(), QStringLiteral("online"));
    QVERIFY(!m_game->isHandledByPlatform());
    // Without coupling the available locales are the region ids in lower case: EU becomes eu. A
    // region without an id still takes its place in the list, as an empty string.
    QCOMPARE(m_game->availableLocales(), QStringList({ "eu", "" }));

    // The earlier data is passed again with only the flag added, so the different answer comes
    // from the coupling alone: the list is now read from supported_locales, and de_DE becomes
    // de_de.
    QVariantMap product = m_game->productConfiguration();
    product.insert(QStringLiteral("coupled_client_server_locale"), true);
    m_game->setProductConfiguration(product);
    QCOMPARE(m_game->availableLocales(), QStringList({ "de_de" }));
}

void tst_Game::uninstallEntryInMachineRegistry()
{
    m_game->setProductConfiguration({ { "coupled_client_server_locale", true } });
    m_game->setRegion(QStringLiteral("en_gb"));
    // The key lies in the machine-wide part of the registry store, where the uninstall entries are written.
    const RegistryStore store;
    const RegistryStore::Location location = store.locate(m_game->uninstallRegistryKey());
    QVERIFY(location.isValid());
    QCOMPARE(location.scope, QSettings::SystemScope);
    QCOMPARE(store.setValue(m_game->uninstallRegistryKey(), QStringLiteral("DisplayName"), m_game->displayName()),
        RegistryStore::Success);
    // Reads back through a key written out in full, which proves the exact spelling
    // uninstallRegistryKey() produced: en_gb was normalised to en-GB inside the braces. The value
    // is the shown name of a game without a name of its own, its id followed by the region.
    QCOMPARE(store.value(
                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + gameId + ".en-GB}",
                 QStringLiteral("DisplayName")),
        QVariant(gameId + " en-GB"));
}

void tst_Game::pageMap()
{
    m_game->setBranch(QStringLiteral("beta"));
    m_game->setInstalledBuildId(7);
    m_game->setGameConfiguration(configuration(QStringLiteral("Zerkan {branch}")));
    m_game->setProductConfiguration({ { "game_internal_name", "online" } });
    const QVariantMap map = m_game->toVariantMap();
    // The map sorts its keys, so the expected list has to be alphabetical. A key added to or
    // removed from toVariantMap() needs the same change here.
    QCOMPARE(QStringList(map.keys()),
        QStringList({ "branch",
            "buildId",
            "displayLocale",
            "displayName",
            "gameConfiguration",
            "idString",
            "internalGameName",
            "knownBranches",
            "languageLocale",
            "persistedData",
            "platformGameId",
            "productConfiguration",
            "region",
            "stateIdString" }));
    QCOMPARE(map.value(QStringLiteral("buildId")), QVariant(7));
    // The page gets the resolved configuration: Zerkan {branch} arrives as Zerkan beta.
    QCOMPARE(map.value(QStringLiteral("gameConfiguration")).toMap().value(QStringLiteral("installationDirectory")),
        QVariant(QStringLiteral("Zerkan beta")));
    QCOMPARE(map.value(QStringLiteral("internalGameName")), QVariant(QStringLiteral("online")));
    // The page reads the same through the properties.
    QCOMPARE(m_game->property("gameConfiguration"), map.value(QStringLiteral("gameConfiguration")));
    QCOMPARE(m_game->property("idString"), map.value(QStringLiteral("idString")));
}

void tst_Game::favourites()
{
    // The user's own settings, which the client writes itself.
    m_settings->setFavoriteGames({ gameId.toUpper() });
    QVERIFY(!m_game->isFavorite());
    m_settings->setFavoriteGames({ gameId.toUpper(), gameId });
    QVERIFY(m_game->isFavorite());
}

void tst_Game::startability_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("concurrent");
    QTest::addColumn<bool>("startable");

    // The concurrent flag decides only while the game is running. The two rows that are not
    // startable at the end set it to true, so that the state alone can be the reason for the
    // refusal.
    QTest::newRow("running, one instance only") << int(M::RUNNING) << false << false;
    QTest::newRow("running, concurrent runs allowed") << int(M::RUNNING) << true << true;
    QTest::newRow("up to date") << int(M::UP_TO_DATE) << false << true;
    QTest::newRow("updating: still installed") << int(M::UPDATING) << false << true;
    QTest::newRow("enabled: not installed") << int(M::ENABLED) << true << false;
    QTest::newRow("uninstalling: outside the installed states") << int(M::UNINSTALLING) << true << false;
}

void tst_Game::startability()
{
    QFETCH(int, state);
    QFETCH(bool, concurrent);
    QFETCH(bool, startable);
    GameConfiguration allowing = configuration(QStringLiteral("Game"));
    allowing.allowConcurrentRun = concurrent;
    m_game->setGameConfiguration(allowing);
    // The game's answers are taken from the machine's current state, so the checks below mean
    // nothing unless the machine really started in the wanted one.
    QVERIFY(startIn(m_game->gameStateMachine(), state));
    QCOMPARE(m_game->canBeStarted(), startable);
    QCOMPARE(m_game->isRunning(), state == M::RUNNING);
    // The state's text is the name of its enum value, for example "RUNNING" for M::RUNNING.
    QCOMPARE(m_game->stateIdString(), QString::fromLatin1(QMetaEnum::fromType<M::State>().valueToKey(state)));
}

void tst_Game::abortDecision_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("stateAfter");

    // The machine announces the abort first, and the game passes it on to its own listeners.
    const QStringList abortNotices { "machine.processingAborted()", "processingAborted()" };
    QTest::newRow("queued for download") << int(M::QUEUED_FOR_DOWNLOAD) << int(UpdateAutomatically) << true
                                         << QStringList { "abortDownload" } << abortNotices << int(M::ENABLED);
    // While the update is only queued, the abort goes to the download, not to the update, and the
    // automatic policy stays as it was.
    QTest::newRow("queued for update: no update runs yet")
        << int(M::QUEUED_FOR_UPDATE) << int(UpdateAutomatically) << true << QStringList { "abortDownload" }
        << abortNotices << int(M::UPDATE_AVAILABLE);
    QTest::newRow("queued for quick repair: no repair runs yet")
        << int(M::QUEUED_FOR_QUICK_REPAIR) << int(UpdateAutomatically) << true << QStringList { "abortDownload" }
        << abortNotices << int(M::UPDATE_FAILED);
    // abort() answers false here, calls no module and sends no notice, and the state stays the
    // same.
    QTest::newRow("up to date: nothing to abort") << int(M::UP_TO_DATE) << int(UpdateAutomatically) << false
                                                  << QStringList() << QStringList() << int(M::UP_TO_DATE);
    // Aborting a running update also changes the policy from automatic to on request. That notice
    // comes before the abort notices, so the policy is already changed when listeners learn of the
    // abort.
    QTest::newRow("updating under the automatic policy")
        << int(M::UPDATING) << int(UpdateAutomatically) << true << QStringList { "abortUpdate" }
        << QStringList { "updatePolicyChanged(1)" } + abortNotices << int(M::UPDATE_AVAILABLE);
    // The policy is on request already, so no policy notice is expected. This matters because
    // setting an equal policy would still send one.
    QTest::newRow("update paused under the policy on request")
        << int(M::UPDATE_PAUSED) << int(UpdateOnRequest) << true << QStringList { "abortUpdate" } << abortNotices
        << int(M::UPDATE_AVAILABLE);
    QTest::newRow("quick repair running") << int(M::QUICK_REPAIRING) << int(UpdateAutomatically) << true
                                          << QStringList { "abortRepair" } << abortNotices << int(M::UPDATE_FAILED);
}

void tst_Game::abortDecision()
{
    QFETCH(int, state);
    QFETCH(int, policy);
    QFETCH(bool, aborted);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, notices);
    QFETCH(int, stateAfter);

    GameStateMachine* machine = m_game->gameStateMachine();
    // The machine takes no abort while an update or a repair runs; rows of this test's own reach the game's
    // decision for those states all the same.
    addOwnAbortTransitions();
    QVERIFY(startIn(machine, state));
    // Set before recordNotices(), since setUpdatePolicy() announces even an unchanged value and
    // would add an entry that abort() did not cause.
    m_game->setUpdatePolicy(GameUpdatePolicy(policy));
    // Drops whatever was recorded while the machine was being started, so that only the calls made
    // by abort() are compared.
    m_patching->calls.clear();
    m_patching->games.clear();
    recordNotices();

    QCOMPARE(m_game->abort(), aborted);
    QCOMPARE(m_patching->calls, calls);
    for (const IGame* game : qAsConst(m_patching->games))
        QCOMPARE(game, m_game);
    QCOMPARE(m_notices, notices);
    QCOMPARE(machine->currentState(), stateAfter);
    // The policy ends as on request exactly where an update was aborted. In every other row it
    // must still be the one set above.
    QCOMPARE(int(m_game->updatePolicy()), calls == QStringList { "abortUpdate" } ? int(UpdateOnRequest) : policy);
}

void tst_Game::abortWithoutPatchingModule()
{
    GameStateMachine* machine = m_game->gameStateMachine();
    addOwnAbortTransitions();
    QVERIFY(startIn(machine, M::UPDATING));
    delete m_patching;
    // cleanup() deletes this pointer again, which is harmless only when it is null.
    m_patching = nullptr;
    recordNotices();
    // The missing module has to be noticed before anything is changed. The checks after this line
    // show that the state, the still automatic policy and the notices are all untouched, so a
    // failed abort leaves no half-done work.
    QVERIFY_EXCEPTION_THROWN(m_game->abort(), Exceptions::ModuleNotFound);
    QCOMPARE(machine->currentState(), int(M::UPDATING));
    QCOMPARE(m_game->updatePolicy(), UpdateAutomatically);
    QCOMPARE(m_notices, QStringList());
}

void tst_Game::processingQueueJob()
{
    GameStateMachine* machine = m_game->gameStateMachine();
    QStringList queue;
    // Game and machine write to one list, so the order between their signals can be checked, not
    // just their number.
    connect(m_game, &IProcessable::processingFinished, this, [&] { queue << "processingFinished"; });
    connect(m_game, &IProcessable::processingFailed, this, [&] { queue << "processingFailed"; });
    connect(machine, &M::processingFinished, this, [&] { queue << "machine.processingFinished"; });
    connect(machine, &M::processingFailed, this, [&] { queue << "machine.processingFailed"; });
    QVERIFY(startIn(machine, M::QUEUED_FOR_DOWNLOAD));

    // Waiting already: the job refuses to wait again, and cannot pause.
    QVERIFY(!m_game->enqueued());
    QVERIFY(!m_game->pause());
    m_game->start();
    QCOMPARE(machine->currentState(), int(M::DOWNLOADING));
    QVERIFY(m_game->pause());
    QCOMPARE(machine->currentState(), int(M::DOWNLOAD_PAUSED));
    m_game->resume();
    QCOMPARE(machine->currentState(), int(M::DOWNLOADING));
    QVERIFY(m_game->enqueued());
    QCOMPARE(machine->currentState(), int(M::QUEUED_FOR_DOWNLOAD));
    // A job that waited without running begins when it is resumed.
    m_game->resume();
    QCOMPARE(machine->currentState(), int(M::DOWNLOADING));
    QVERIFY(m_game->pause());
    // A job paused earlier continues when it is started.
    m_game->start();
    QCOMPARE(machine->currentState(), int(M::DOWNLOADING));
    // The end of the download is not the end of the job, so the queue must hear nothing yet.
    emit machine->downloadFinished();
    QCOMPARE(queue, QStringList());

    // Finishing tells the machine, then the queue; the machine's notice of a finished installation (on
    // entering the installed states) reaches the queue in between.
    m_game->processingFinished();
    QCOMPARE(machine->currentState(), int(M::CHECKING_FOR_UPDATE));
    QCOMPARE(queue, QStringList({ "machine.processingFinished", "processingFinished", "processingFinished" }));
    m_game->processingFailed();
    // mid(3) leaves out the three entries from finishing. A failure reaches the queue only once,
    // after the machine's own signal.
    QCOMPARE(queue.mid(3), QStringList({ "machine.processingFailed", "processingFailed" }));
}

void tst_Game::jobWithoutWork_data()
{
    QTest::addColumn<bool>("resuming");

    QTest::newRow("started") << false;
    QTest::newRow("resumed") << true;
}

void tst_Game::jobWithoutWork()
{
    // A game the queue runs although its state has no work for it (it was enqueued while up to date, or its
    // paused work failed meanwhile) would hold the queue forever: it fails the job at once.
    GameStateMachine* machine = m_game->gameStateMachine();
    QVERIFY(startIn(machine, M::UP_TO_DATE));
    QStringList queue;
    connect(m_game, &IProcessable::processingFailed, this, [&] { queue << "processingFailed"; });
    QFETCH(bool, resuming);
    if (resuming)
        m_game->resume();
    else
        m_game->start();
    // One failure notice, sent during the call itself, and the machine does not leave its state.
    // Starting and resuming have to behave alike here.
    QCOMPARE(queue, QStringList { "processingFailed" });
    QCOMPARE(machine->currentState(), int(M::UP_TO_DATE));
}

// Makes processingAborted, the signal the machine sends on an abort, lead out of three working
// states. Call it before startIn(), as both users do, so that the transitions are in place when
// the machine begins to run.
void tst_Game::addOwnAbortTransitions()
{
    GameStateMachine* machine = m_game->gameStateMachine();
    const auto add = [machine](M::State source, M::State target) {
        // addTransition() belongs to QState, hence the cast. It gives null for a state of another
        // kind, so a source has to be a real QState; the target may be any state.
        qobject_cast<QState*>(machine->state(source))
            ->addTransition(machine, &M::processingAborted, machine->state(target));
    };
    // These targets are the stateAfter values of the matching rows in abortDecision_data(); change
    // both together.
    add(M::UPDATING, M::UPDATE_AVAILABLE);
    add(M::UPDATE_PAUSED, M::UPDATE_AVAILABLE);
    add(M::QUICK_REPAIRING, M::UPDATE_FAILED);
}

// The game needs an event loop for its state machine but no windows, so a core application is
// enough. The moc file is included below because the class with Q_OBJECT is declared in a source
// file, not a header.
QTEST_GUILESS_MAIN(tst_Game)
#include "tst_Game.moc"
