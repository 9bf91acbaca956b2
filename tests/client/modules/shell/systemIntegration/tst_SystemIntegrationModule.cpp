/*
 * Drives the tray menu and icon through the system integration module and reads the outcome from
 * counters, signal spies, the captured log and a window's state. The modules are created once for
 * the whole run, so start-up and login state carry over from one test function to the next, and
 * the first test needs the menu as it is before start-up. Both the tests and the module meet at
 * the shared tray icon instance: the tests emit its signals or trigger its menu's actions, and the
 * module answers by way of the navigation, quit or notification module.
 */
#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"

#include "client/modules/shell/navigation/NavigationModule.h"
#include "client/modules/shell/quitHandler/IQuitHandlerModule.h"
#include "client/modules/shell/systemIntegration/SystemTrayIcon.h"
#include "client/modules/shell/toastNotification/IToastNotificationModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTranslator>
#include <QWidget>

namespace {

// The quit handler and the notifications belong to modules of their own; here they only count what they are
// asked.
class CountingQuitHandler : public IQuitHandlerModule
{
public:
    using IQuitHandlerModule::IQuitHandlerModule;
    void setCurrentGame(const IGame*) override { }
    void setIgnoreQuitRequests(bool) override { }
    void closeClient() override { }
    void requestQuit() override { ++quitRequests; }
    // Runs on over the whole test run, so a test notes the value first and compares the
    // difference.
    int quitRequests = 0;
};

// Counts just the tray message, as the module is not expected to ask for the game messages.
class CountingToasts : public IToastNotificationModule
{
public:
    using IToastNotificationModule::IToastNotificationModule;
    void showSentWindowToTrayMessage() override { ++trayMessages; }
    void showGameInstalledMessage(const IGame*) override { }
    void showGameReadyMessage(const IGame*) override { }
    int trayMessages = 0;
};

// One menu line cut down to its text and enabled state, so that QCOMPARE can check a whole menu,
// order included, in one go.
struct ShownEntry
{
    QString text;
    bool enabled;
    bool operator==(const ShownEntry& other) const { return text == other.text && enabled == other.enabled; }
};

// The menu is never opened, so aboutToShow is emitted by hand to let whatever listens to it bring
// the actions up to date. A separator becomes "-" and counts as disabled whatever its own state,
// which keeps the expected lists simple.
QList<ShownEntry> shownMenu()
{
    QMenu* menu = SystemTrayIcon::instance()->menu();
    emit menu->aboutToShow();
    QList<ShownEntry> entries;
    for (QAction* action : menu->actions())
        entries << ShownEntry { action->isSeparator() ? QStringLiteral("-") : action->text(),
            !action->isSeparator() && action->isEnabled() };
    return entries;
}

// Finds the first action with exactly this text, or null if there is none. Callers fetch the
// action afresh before each trigger instead of keeping it across another aboutToShow.
QAction* menuAction(const QString& text)
{
    QMenu* menu = SystemTrayIcon::instance()->menu();
    emit menu->aboutToShow();
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

}

// The tray icon and its menu through the system integration module, with the real navigation module; the main
// window is a widget named as the browser host names its own.
class tst_SystemIntegrationModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void theMenuFollowsStartUpAndLogin();
    void menuEntriesNavigateOrQuit();
    void aMissingModuleIsLogged();
    void sendingToTheTrayKeepsTheWindowWithinReach();
    void theIconShowsInARealTray();

private:
    QTranslator m_translator;
    QPointer<SystemIntegrationModule> m_module;
    QPointer<NavigationModule> m_navigation;
    QPointer<CountingQuitHandler> m_quitHandler;
    QPointer<CountingToasts> m_toasts;
};

void tst_SystemIntegrationModule::initTestCase()
{
    Logging::ensureInitialized();
    // The tests look for English texts, so a missing catalogue has to end the run here and not
    // show up as wrong menus.
    QVERIFY(m_translator.load(QStringLiteral("client_en"), QCoreApplication::applicationDirPath() + "/translations"));
    QCoreApplication::installTranslator(&m_translator);
    QObject* registry = ModuleRegistry::instance().data();
    m_navigation = new NavigationModule(registry);
    m_quitHandler = new CountingQuitHandler(registry);
    m_toasts = new CountingToasts(registry);
    // Created and initialized last, when the three modules it works with already exist.
    m_module = new SystemIntegrationModule(registry);
    m_module->initialize();
}

void tst_SystemIntegrationModule::cleanupTestCase()
{
    delete m_module;
}

void tst_SystemIntegrationModule::theMenuFollowsStartUpAndLogin()
{
    const ShownEntry title { "Zerkan Client", false };
    const ShownEntry separator { "-", false };
    // The menu only ever moves forward from the quit-only form, so the states follow in that order.
    QCOMPARE(shownMenu(), (QList<ShownEntry> { title, separator, { "Quit", true } }));
    // Logging in before start-up has finished must not bring in the page entries.
    m_module->setLoggedIn(true);
    QCOMPARE(shownMenu(), (QList<ShownEntry> { title, separator, { "Quit", true } }));

    // Start-up alone adds both page entries, but Library stays disabled until a user is logged in.
    m_module->setLoggedIn(false);
    m_module->setStartedUp();
    QCOMPARE(shownMenu(),
        (QList<ShownEntry> { title, separator, { "Store", true }, { "Library", false }, separator, { "Quit", true } }));
    m_module->setLoggedIn(true);
    QCOMPARE(shownMenu(),
        (QList<ShownEntry> { title, separator, { "Store", true }, { "Library", true }, separator, { "Quit", true } }));
}

void tst_SystemIntegrationModule::menuEntriesNavigateOrQuit()
{
    // Both calls are repeated so that this test also works when it is run on its own.
    m_module->setStartedUp();
    m_module->setLoggedIn(true);
    QSignalSpy pages(m_navigation.data(), &INavigationModule::frontPageRequested);
    const int quitRequests = m_quitHandler->quitRequests;

    // The order here fixes the positions checked below: Store is request 0 and Library request 1.
    for (const QString& entry : { QStringLiteral("Store"), QStringLiteral("Library") }) {
        QAction* action = menuAction(entry);
        QVERIFY2(action, qPrintable(entry));
        action->trigger();
    }
    // There is no waiting, so each request has to arrive before trigger() returns.
    QCOMPARE(pages.count(), 2);
    QCOMPARE(pages.at(0), (QVariantList { QVariant::fromValue(Navigation::Shop), QString() }));
    QCOMPARE(pages.at(1), (QVariantList { QVariant::fromValue(Navigation::Library), QString() }));

    QAction* quit = menuAction(QStringLiteral("Quit"));
    QVERIFY(quit);
    quit->trigger();
    QCOMPARE(m_quitHandler->quitRequests, quitRequests + 1);

    // Before start-up has finished, quit ends the client without the quit handler's checks.
    QSignalSpy accepted(m_quitHandler.data(), &IQuitHandlerModule::quitRequestAccepted);
    emit SystemTrayIcon::instance()->menuItemClicked(SystemTrayMenu::QuitBeforeStartUp);
    QCOMPARE(accepted.count(), 1);
    // Still the one request from the menu's Quit above: this way out must not ask the handler
    // again.
    QCOMPARE(m_quitHandler->quitRequests, quitRequests + 1);
    // None must do nothing: two page requests and one accepted quit still add up to 3.
    emit SystemTrayIcon::instance()->menuItemClicked(SystemTrayMenu::None);
    QCOMPARE(pages.count() + accepted.count(), 3);
}

void tst_SystemIntegrationModule::aMissingModuleIsLogged()
{
    LogCapture::Attachment log;
    // The QPointer turns null with the deletion, and the module has to cope with the click without
    // its target.
    delete m_navigation;
    emit SystemTrayIcon::instance()->menuItemClicked(SystemTrayMenu::Store);
    QCOMPARE(log.messages(), QStringList { "A menu item was clicked but no module was found." });
    // Puts a navigation module back for the tests that follow.
    m_navigation = new NavigationModule(ModuleRegistry::instance().data());
}

void tst_SystemIntegrationModule::sendingToTheTrayKeepsTheWindowWithinReach()
{
    QWidget window;
    // sendToTray() is given no window, so the name has to be in place before the call.
    window.setObjectName(QStringLiteral("lumet-cef-borderless-windowcls"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int trayMessages = m_toasts->trayMessages;

    m_module->sendToTray();

    QCOMPARE(m_toasts->trayMessages, trayMessages + 1);
    // With a tray icon the window is hidden altogether. Without one it is only minimized, which Qt
    // still counts as visible, so both states are checked.
    if (SystemTrayIcon::instance()->isVisible())
        QTRY_VERIFY(!window.isVisible());
    else
        QTRY_VERIFY(window.isMinimized() && window.isVisible());

    // A click on the icon has to undo either outcome, hidden or minimized.
    emit SystemTrayIcon::instance()->iconClicked();
    QTRY_VERIFY(window.isVisible() && !window.isMinimized());
}

void tst_SystemIntegrationModule::theIconShowsInARealTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("This desktop has no tray");
    // Nothing in this test shows the icon; it must be up already from the module's own set-up.
    QVERIFY(SystemTrayIcon::instance()->isVisible());
}

QTEST_MAIN(tst_SystemIntegrationModule)
#include "tst_SystemIntegrationModule.moc"
