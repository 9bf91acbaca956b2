/*
 * Asks the notification module for messages and reads what arrives at a notification service run
 * by the test. The session bus lasts for the whole run, while the service, the settings, the
 * module and the log capture are renewed around each test function and data row. Delivery is
 * asynchronous, so the tests wait for the service's list to grow. Where something must not be
 * shown, a game notification is sent after it, and that one has to be the only or the last to
 * arrive.
 */
#include "client/modules/shell/toastNotification/ToastNotificationModule.h"

#include "client/modules/games/gameManager/Game.h"
#include "client/modules/online/settings/SettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestSessionBus.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTranslator>

#include <optional>

// The client's notifications against a desktop notification service of the test's own on a session bus of its
// own, with the client's English catalogue.
class tst_ToastNotificationModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void gameNotificationsCarryTheGamesName_data();
    void gameNotificationsCarryTheGamesName();
    void aGamesNameNeverTurnsIntoMarkup_data();
    void aGamesNameNeverTurnsIntoMarkup();
    void theTrayNotificationIsShownOnceWhenAccepted();
    void nothingIsShownWhenNotificationsAreOff();
    void theTrayNotificationFollowsTheCloseBehaviour();
    void withoutAServiceTheFlagStaysUnset();

private:
    TestSessionBus m_bus;
    QTranslator m_translator;
    QPointer<SettingModule> m_settings;
    QPointer<ToastNotificationModule> m_module;
    // Optional so that the capture can start and end with each test while the class lives on.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_ToastNotificationModule::initTestCase()
{
    Logging::ensureInitialized();
    // The fixture reports a failure as text, and an empty string means that it started.
    const QString failure = m_bus.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(m_translator.load(QStringLiteral("client_en"), QCoreApplication::applicationDirPath() + "/translations"));
    QCoreApplication::installTranslator(&m_translator);
}

void tst_ToastNotificationModule::init()
{
    const QString failure = m_bus.startNotificationService();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    m_settings = new SettingModule(ModuleRegistry::instance().data());
    // Closing to the tray and enabled notifications are the two conditions for the tray
    // notification; later tests take away one at a time.
    m_settings->setCloseBehavior(ISettingModule::Tray);
    m_settings->setNotificationsEnabled(true);
    // The flag is kept in the user's settings and would otherwise carry over, so that the tray
    // notification stayed away in the next test.
    m_settings->removeValue(QSettings::UserScope, ISettingModule::MainApp, "ShownSentToTrayNotification");
    m_module = new ToastNotificationModule(ModuleRegistry::instance().data());
    // Attached before initialize() and with the debug level, so that messages below the usual
    // levels can be found as well.
    m_log.emplace(log4cxx::Level::getDebug());
    m_module->initialize();
    QVERIFY(m_module->isInitialized());
}

void tst_ToastNotificationModule::cleanup()
{
    // The capture ends first, which keeps the tear-down out of it. The module goes before the
    // settings, and the service stops when nobody is left to use it.
    m_log.reset();
    delete m_module;
    delete m_settings;
    m_bus.stopNotificationService();
}

void tst_ToastNotificationModule::gameNotificationsCarryTheGamesName_data()
{
    // Chooses which of the two game messages the test asks for; the game is the same in both rows.
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    QTest::newRow("installed") << true << "Game installed"
                               << "Star Ships EU is installed and ready to play.";
    QTest::newRow("ready") << false << "Ready to play"
                           << "Star Ships EU is up to date and ready to play.";
}

void tst_ToastNotificationModule::gameNotificationsCarryTheGamesName()
{
    QFETCH(bool, installed);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    Game game;
    game.setPlatformGameId(QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60"));
    game.setProductConfiguration(
        { { "display_name", QVariantMap { { "default", "Star Ships" } } }, { "coupled_client_server_locale", true } });
    game.setRegion(QStringLiteral("EU"));
    // Checks the input before the module sees it: the default name "Star Ships" and the region
    // "EU" make "Star Ships EU", the name the expected bodies contain.
    QCOMPARE(game.displayName(), QStringLiteral("Star Ships EU"));

    installed ? m_module->showGameInstalledMessage(&game) : m_module->showGameReadyMessage(&game);
    // Game notifications are shown every time they are asked for.
    installed ? m_module->showGameInstalledMessage(&game) : m_module->showGameReadyMessage(&game);

    // Two requests must give two notifications, unlike the tray message, which is shown once.
    QTRY_COMPARE(m_bus.notifications().size(), 2);
    const QJsonObject shown = m_bus.notifications().first();
    QCOMPARE(shown.value("app_name").toString(), QStringLiteral("Zerkan Client"));
    QCOMPARE(shown.value("summary").toString(), summary);
    QCOMPARE(shown.value("body").toString(), body);
    // The timeout is in milliseconds, so the notification asks for seven seconds.
    QCOMPARE(shown.value("expire_timeout").toInt(), 7000);
}

void tst_ToastNotificationModule::aGamesNameNeverTurnsIntoMarkup_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");

    // A service that announces "body-markup" would read <b> as formatting, so the name has to
    // arrive escaped: & as &amp; and < as &lt;. A service without it would show those escapes
    // literally and must get the name unchanged.
    QTest::newRow("service reads markup") << QStringList { "body",
        "body-markup" } << "Tom &amp; Jerry &lt;b&gt;Deluxe&lt;/b&gt; EU is installed and ready to play.";
    QTest::newRow("service shows plain text")
        << QStringList { "body" } << "Tom & Jerry <b>Deluxe</b> EU is installed and ready to play.";
}

void tst_ToastNotificationModule::aGamesNameNeverTurnsIntoMarkup()
{
    QFETCH(QStringList, capabilities);
    // init() has started a service with the default capabilities. It is replaced before the first
    // notification, so that the row's own list applies.
    m_bus.stopNotificationService();
    const QString failure = m_bus.startNotificationService(capabilities);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    Game game;
    game.setPlatformGameId(QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60"));
    game.setProductConfiguration({ { "display_name", QVariantMap { { "default", "Tom & Jerry <b>Deluxe</b>" } } },
        { "coupled_client_server_locale", true } });
    game.setRegion(QStringLiteral("EU"));

    m_module->showGameInstalledMessage(&game);

    QTRY_COMPARE_WITH_TIMEOUT(m_bus.notifications().size(), 1, 30000);
    // QTEST compares with the current row's "body" column, which is why that column is not fetched
    // above.
    QTEST(m_bus.notifications().first().value("body").toString(), "body");
    // The title is plain text for every service.
    QCOMPARE(m_bus.notifications().first().value("summary").toString(), QStringLiteral("Game installed"));
}

void tst_ToastNotificationModule::theTrayNotificationIsShownOnceWhenAccepted()
{
    m_module->showSentWindowToTrayMessage();
    // Waits for the flag and not for the list: once it is set, the notification must already have
    // reached the service, so the count below needs no waiting.
    QTRY_VERIFY(m_settings->wasSentToTrayNotificationShown());
    QCOMPARE(m_bus.notifications().size(), 1);
    QCOMPARE(
        m_bus.notifications().first().value("summary").toString(), QStringLiteral("Zerkan Client is still running"));

    m_module->showSentWindowToTrayMessage();
    // A game without any data is enough, since only the title is compared.
    Game game;
    m_module->showGameReadyMessage(&game);
    // The game's notification comes after anything the second tray request could have sent.
    QTRY_COMPARE(m_bus.notifications().size(), 2);
    QCOMPARE(m_bus.notifications().last().value("summary").toString(), QStringLiteral("Ready to play"));
}

void tst_ToastNotificationModule::nothingIsShownWhenNotificationsAreOff()
{
    m_settings->setNotificationsEnabled(false);
    Game game;
    m_module->showGameInstalledMessage(&game);
    m_module->showGameReadyMessage(&game);
    m_module->showSentWindowToTrayMessage();

    // The same module instance has to notice the change. Had one of the three earlier requests
    // been sent or held back for later, more than one notification would arrive.
    m_settings->setNotificationsEnabled(true);
    m_module->showGameReadyMessage(&game);
    QTRY_COMPARE(m_bus.notifications().size(), 1);
    QCOMPARE(m_bus.notifications().first().value("summary").toString(), QStringLiteral("Ready to play"));
    // A tray message that was suppressed must not use up its single showing.
    QVERIFY(!m_settings->wasSentToTrayNotificationShown());
}

void tst_ToastNotificationModule::theTrayNotificationFollowsTheCloseBehaviour()
{
    // Only the close behaviour differs from init(), and it must hold back the tray message but not
    // the game's.
    m_settings->setCloseBehavior(ISettingModule::Quit);
    m_module->showSentWindowToTrayMessage();
    Game game;
    m_module->showGameReadyMessage(&game);
    QTRY_COMPARE(m_bus.notifications().size(), 1);
    QCOMPARE(m_bus.notifications().first().value("summary").toString(), QStringLiteral("Ready to play"));
    QVERIFY(!m_settings->wasSentToTrayNotificationShown());
}

void tst_ToastNotificationModule::withoutAServiceTheFlagStaysUnset()
{
    m_bus.stopNotificationService();
    m_module->showSentWindowToTrayMessage();
    // The refusal has to be waited for. Checked straight after the request, the flag would be
    // unset whether or not a failure leaves it so.
    QTRY_VERIFY(!m_log->messages().filter(QStringLiteral("The desktop did not take the notification")).isEmpty());
    QVERIFY(!m_settings->wasSentToTrayNotificationShown());
}

QTEST_MAIN(tst_ToastNotificationModule)
#include "tst_ToastNotificationModule.moc"
