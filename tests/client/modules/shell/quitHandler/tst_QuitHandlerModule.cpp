#include "client/modules/shell/quitHandler/QuitHandlerModule.h"

#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/shell/gui/IGuiModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/Deferred.h"
#include "tests/client/modules/games/runningGame/TestMonitoringModule.h"
#include "tests/client/modules/games/runningGame/TestRunningGameModule.h"
#include "tests/client/modules/patching/TestPatchingModule.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestSystemIntegrationModule.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using Modules::Utils::LogoutChecker;

namespace {

// The window side of the decision: whether the page is there to explain a denial, and what the native
// fall-back showed.
class RecordingGui : public IGuiModule
{
public:
    using IGuiModule::IGuiModule;
    void setGameContext(const GameContext&) override { }
    bool isFrontendAvailable() override { return frontendAvailable; }
    void showFrontend() override { }
    void showFrontendMessage(Gui::Message::Api::MessageType, Shared::Client::Message::Enum, const QVariantMap&) override
    {
    }
    void showErrorMessage(const QString& message) override { errorMessages << message; }
    // True by default, so a test that does not touch it expects no native error message.
    bool frontendAvailable = true;
    QStringList errorMessages;
};

// Telemetry whose wait for the events in flight settles when the test says so.
class HeldMonitoringModule : public TestMonitoringModule
{
public:
    using TestMonitoringModule::TestMonitoringModule;
    QtPromise::Promise::Ptr waitForPendingEvents() override { return wait->promise(); }
    // One promise per module instance. As init() builds a new module, each test starts with an
    // unsettled one and has to settle it before a quit can be accepted.
    QtPromise::Deferred::Ptr wait = QtPromise::Deferred::create();
};

// The running-game check that fails as a broken module would.
class BrokenRunningGameModule : public TestRunningGameModule
{
public:
    using TestRunningGameModule::TestRunningGameModule;
    // Throws whatever the mode, so both the logout and the quit check run into it.
    bool hasBlockingRunningGames(int) override
    {
        throw Exceptions::InternalError(QStringLiteral("The game list is gone"), this, ZK_SITE);
    }
};

}

// The decision to quit against stand-ins of the modules it asks, with the real settings module.
class tst_QuitHandlerModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deniesWhileSomethingRuns_data();
    void deniesWhileSomethingRuns();
    void acceptsOnceTheTelemetryHasSettled_data();
    void acceptsOnceTheTelemetryHasSettled();
    void aFailingCheckAllowsAndIsLogged();
    void aBrokenRequestAnnouncesItsException();
    void closingFollowsTheCloseBehaviour();
    void logoutAllowsWhatQuitDenies();

private:
    void remove(QObject* module);

    // The modules to delete after the test. The members below are QPointers, which turn null when
    // remove() deletes a module early.
    QList<QObject*> m_owned;
    QPointer<QuitHandlerModule> m_module;
    QPointer<TestRunningGameModule> m_runningGames;
    QPointer<TestPatchingModule> m_patching;
    QPointer<HeldMonitoringModule> m_monitoring;
    QPointer<RecordingGui> m_gui;
    QPointer<TestSystemIntegrationModule> m_desktop;
    QPointer<SettingModule> m_settings;
    // Optional so that the capture can begin after the modules are built and end before they are
    // deleted, which keeps their start and end out of the compared log.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_QuitHandlerModule::initTestCase()
{
    Logging::ensureInitialized();
}

void tst_QuitHandlerModule::init()
{
    // The modules get only the registry as parent, and the quit handler is handed no pointer to
    // the others. The registry outlives a single test, so modules left in it would still be there
    // for the next one.
    QObject* registry = ModuleRegistry::instance().data();
    m_runningGames = new TestRunningGameModule(registry);
    m_patching = new TestPatchingModule(registry);
    m_monitoring = new HeldMonitoringModule(registry);
    m_gui = new RecordingGui(registry);
    m_desktop = new TestSystemIntegrationModule(registry);
    m_settings = new SettingModule(registry);
    m_module = new QuitHandlerModule(registry);
    m_owned << m_runningGames << m_patching << m_monitoring << m_gui << m_desktop << m_settings << m_module;
    m_log.emplace();
}

void tst_QuitHandlerModule::cleanup()
{
    m_log.reset();
    qDeleteAll(m_owned);
    m_owned.clear();
}

void tst_QuitHandlerModule::remove(QObject* module)
{
    // Taken off the list first, otherwise cleanup() would delete the module a second time.
    m_owned.removeAll(module);
    delete module;
}

void tst_QuitHandlerModule::deniesWhileSomethingRuns_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("installing");
    QTest::addColumn<bool>("uninstalling");
    QTest::addColumn<bool>("ignoring");
    QTest::addColumn<bool>("pageLoaded");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("logged");

    QTest::newRow("running, page") << true << false << false << false << true << int(LogoutChecker::GameRunning)
                                   << "A game is running.";
    QTest::newRow("running, no page") << true << false << false << false << false << int(LogoutChecker::GameRunning)
                                      << "A game is running.";
    QTest::newRow("installing") << false << true << false << false << false << int(LogoutChecker::Installing)
                                << "A game is currently being installed.";
    QTest::newRow("uninstalling") << false << false << true << false << true << int(LogoutChecker::Uninstalling)
                                  << "A game is currently being uninstalled.";
    // With both conditions true the running game is the reported reason, so this row fixes the
    // order in which the reasons are chosen.
    QTest::newRow("running and installing")
        << true << true << false << false << true << int(LogoutChecker::GameRunning) << "A game is running.";
    QTest::newRow("ignoring") << false << false << false << true << false << int(LogoutChecker::Ignoring)
                              << "We are probably displaying an important error to the player.";
}

void tst_QuitHandlerModule::deniesWhileSomethingRuns()
{
    QFETCH(bool, running);
    QFETCH(bool, installing);
    QFETCH(bool, uninstalling);
    QFETCH(bool, ignoring);
    QFETCH(bool, pageLoaded);
    QFETCH(int, reason);
    QFETCH(QString, logged);
    m_runningGames->running = running;
    m_patching->installing = installing;
    m_patching->uninstalling = uninstalling;
    m_module->setIgnoreQuitRequests(ignoring);
    m_gui->frontendAvailable = pageLoaded;
    QSignalSpy accepted(m_module.data(), &IQuitHandlerModule::quitRequestAccepted);
    QSignalSpy denied(m_module.data(), &IQuitHandlerModule::quitRequestDenied);

    m_module->requestQuit();

    // Counted without running the event loop: a denial has to be emitted before requestQuit()
    // returns.
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(denied.count(), 1);
    QCOMPARE(denied.first().first().value<LogoutChecker::LogoutResult>(), LogoutChecker::LogoutResult(reason));
    QVERIFY(m_log->messages().contains(QStringLiteral("Denying quit request: ") + logged));
    // The window is brought forward for every denial, whether the page or the native message
    // explains it.
    QCOMPARE(m_desktop->calls, QStringList { "bringToFront" });
    // The native message ends with the enum key. The "installing" row, with no page loaded,
    // expects "The client cannot quit: Installing"; with a page loaded no native message may
    // appear.
    const QString key = QMetaEnum::fromType<LogoutChecker::LogoutResult>().valueToKey(reason);
    QCOMPARE(m_gui->errorMessages,
        pageLoaded ? QStringList() : QStringList { QStringLiteral("The client cannot quit: ") + key });
    // The "close" event belongs to accepted requests only, so a denied one must not report it.
    QVERIFY(m_monitoring->events.isEmpty());
}

void tst_QuitHandlerModule::acceptsOnceTheTelemetryHasSettled_data()
{
    // 0 resolves the telemetry promise and 1 rejects it. Both must lead to an accepted quit, so
    // telemetry that fails cannot keep the client open.
    QTest::addColumn<int>("settlement");
    QTest::newRow("resolved") << 0;
    QTest::newRow("rejected") << 1;
}

void tst_QuitHandlerModule::acceptsOnceTheTelemetryHasSettled()
{
    QFETCH(int, settlement);
    QSignalSpy accepted(m_module.data(), &IQuitHandlerModule::quitRequestAccepted);
    QSignalSpy denied(m_module.data(), &IQuitHandlerModule::quitRequestDenied);

    m_module->requestQuit();

    // The event is already recorded when requestQuit() returns; only the answer waits.
    QCOMPARE(m_monitoring->types(), QStringList { "close" });
    const QVariantMap close = m_monitoring->events.first().getAttributes();
    QCOMPARE(close.value("game_played"), QVariant(false));
    QCOMPARE(close.value("reason"), QVariant("default"));
    // Pending telemetry holds the answer back.
    QCoreApplication::processEvents();
    QCOMPARE(accepted.count(), 0);
    settlement == 0 ? m_monitoring->wait->resolve() : m_monitoring->wait->reject();
    QTRY_COMPARE(accepted.count(), 1);
    QCOMPARE(denied.count(), 0);
    QVERIFY(m_log->messages().contains(QStringLiteral("Accepting quit request. Client is now quitting.")));
}

void tst_QuitHandlerModule::aFailingCheckAllowsAndIsLogged()
{
    // As a running game whose configuration cannot be read makes it fail.
    remove(m_runningGames);
    auto* broken = new BrokenRunningGameModule(ModuleRegistry::instance().data());
    m_owned << broken;
    QSignalSpy accepted(m_module.data(), &IQuitHandlerModule::quitRequestAccepted);
    QSignalSpy denied(m_module.data(), &IQuitHandlerModule::quitRequestDenied);

    // The exception does not reach the caller: the failing check counts as nothing in the way and
    // leaves one ERROR line. That line is counted before requestQuit(), so messages from the
    // second call cannot add to it.
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Success);
    QCOMPARE(
        m_log->linesWithLevel().filter(QStringLiteral("ERROR ")).filter(QStringLiteral("The game list is gone")).size(),
        1);
    m_module->requestQuit();
    m_monitoring->wait->resolve();
    QTRY_COMPARE(accepted.count(), 1);
    QCOMPARE(denied.count(), 0);
}

void tst_QuitHandlerModule::aBrokenRequestAnnouncesItsException()
{
    // A module missing on the way (here the telemetry) ends the request with the module's exception and no
    // reason the page would not know.
    remove(m_monitoring);
    QSignalSpy accepted(m_module.data(), &IQuitHandlerModule::quitRequestAccepted);
    QSignalSpy denied(m_module.data(), &IQuitHandlerModule::quitRequestDenied);
    QSignalSpy exceptions(m_module.data(), &ThrowingObject::exception);

    m_module->requestQuit();

    // The request ends inside the call with neither answer. Whoever waits for one has to listen to
    // exception() as well.
    QCOMPARE(exceptions.count(), 1);
    QVERIFY(m_module->lastException());
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(denied.count(), 0);
}

void tst_QuitHandlerModule::closingFollowsTheCloseBehaviour()
{
    QSignalSpy accepted(m_module.data(), &IQuitHandlerModule::quitRequestAccepted);
    m_settings->setCloseBehavior(ISettingModule::Tray);
    m_module->closeClient();
    // Closing to the tray is not a quit, so no "close" event is sent.
    QCOMPARE(m_desktop->calls, QStringList { "sendToTray" });
    QVERIFY(m_monitoring->events.isEmpty());

    m_settings->setCloseBehavior(ISettingModule::Quit);
    m_module->closeClient();
    // With Quit set, closing takes the same path as requestQuit() and also waits for the
    // telemetry. The unchanged desktop calls afterwards show that the window was not sent to the
    // tray a second time.
    m_monitoring->wait->resolve();
    QTRY_COMPARE(accepted.count(), 1);
    QCOMPARE(m_desktop->calls, QStringList { "sendToTray" });
}

void tst_QuitHandlerModule::logoutAllowsWhatQuitDenies()
{
    // A running game whose configuration allows a log-out: the stand-in reports blocking games only for quits.
    class QuitOnlyBlocking : public TestRunningGameModule
    {
    public:
        using TestRunningGameModule::TestRunningGameModule;
        // Answers by mode, which makes the difference visible: the same module lets canLogout()
        // succeed while canQuit() returns GameRunning.
        bool hasBlockingRunningGames(int mode) override { return mode == BeforeQuit; }
    };
    remove(m_runningGames);
    m_owned << new QuitOnlyBlocking(ModuleRegistry::instance().data());

    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Success);
    QCOMPARE(LogoutChecker::canQuit(), LogoutChecker::GameRunning);
    m_patching->installing = true;
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Installing);
    // Reset so that the next result can come from the patching flag alone.
    m_patching->installing = false;
    // A download, an update or a repair under way is the installation to the player.
    m_patching->patching = true;
    QCOMPARE(LogoutChecker::canLogout(), LogoutChecker::Installing);

    // Before the application modules exist nothing can run, install or uninstall.
    for (QObject* module : QList<QObject*>(m_owned)) {
        // The loop walks a copy because remove() takes entries out of m_owned. The running-game
        // module is found by its type, since the replacement above is held by no member.
        if (qobject_cast<IRunningGameModule*>(module) || module == m_patching)
            remove(module);
    }
    // The quit check gave GameRunning above; with both modules gone their absence counts as
    // nothing to wait for, not as an error.
    QCOMPARE(LogoutChecker::canQuit(), LogoutChecker::Success);
}

// Runs with a GUI application object, unlike the guiless tests of the shell's page objects.
QTEST_MAIN(tst_QuitHandlerModule)
#include "tst_QuitHandlerModule.moc"
