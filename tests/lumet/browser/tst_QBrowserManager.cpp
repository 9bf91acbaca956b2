#include "lumet/browser/BrowserManager.h"
#include "lumet/browser/ILumetBrowserSettings.h"
#include "lumet/browser/QBrowserManager.h"
#include "lumet/browser/WindowManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// The host's life without the engine ever starting (no window is opened, so no page ever is): each step must end
// and leave the host usable for the next. The steps build on each other, in this order.
class tst_QBrowserManager : public QObject
{
    Q_OBJECT
private slots:
    void windowsBeforeInitializeAreRefused();
    void initializeCountsOnce();
    void forcedCloseAllEndsWithoutAnEngine();
    void politeCloseAllWithoutWindowsReportsAllClosed();
    void shutdownRunsOnceAndReportsNothing();
};

void tst_QBrowserManager::windowsBeforeInitializeAreRefused()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    QVERIFY(!manager->IsInitialized());
    QCOMPARE(manager->CreateBrowserWindow(nullptr), nullptr);
    // Closing and shutting down a host that never started do nothing.
    manager->CloseAllWindows(true);
    manager->Shutdown();
    QVERIFY(!lumet::BrowserManager::Instance().isShutDown());
}

void tst_QBrowserManager::initializeCountsOnce()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    manager->GetSettings()->SetUiPackagePath("/first/frontend.pak");
    manager->Initialize();
    QVERIFY(manager->IsInitialized());
    QVERIFY(lumet::BrowserManager::Instance().isInitialized());
    QCOMPARE(lumet::BrowserManager::Instance().GetSettings(), manager->GetSettings());
    manager->Initialize();
    QVERIFY(manager->IsInitialized());
}

void tst_QBrowserManager::forcedCloseAllEndsWithoutAnEngine()
{
    QSignalSpy allClosed(lumet::QBrowserManager::Instance(), &lumet::QBrowserManager::OnAllWindowsClosed);
    lumet::QBrowserManager::Instance()->CloseAllWindows(true);
    QCOMPARE(lumet::BrowserManager::Instance().GetWindowManager()->windowCount(), 0);
    QTRY_COMPARE(allClosed.count(), 1);
}

void tst_QBrowserManager::politeCloseAllWithoutWindowsReportsAllClosed()
{
    QSignalSpy allClosed(lumet::QBrowserManager::Instance(), &lumet::QBrowserManager::OnAllWindowsClosed);
    lumet::QBrowserManager::Instance()->CloseAllWindows(false);
    QTRY_COMPARE(allClosed.count(), 1);
}

void tst_QBrowserManager::shutdownRunsOnceAndReportsNothing()
{
    lumet::QBrowserManager* manager = lumet::QBrowserManager::Instance();
    QSignalSpy allClosed(manager, &lumet::QBrowserManager::OnAllWindowsClosed);
    manager->Shutdown();
    QVERIFY(!manager->IsInitialized());
    QVERIFY(lumet::BrowserManager::Instance().isShutDown());
    manager->Shutdown();
    QCoreApplication::processEvents();
    QCOMPARE(allClosed.count(), 0);
    // The engine cannot start again: no window, no profile.
    QCOMPARE(manager->CreateBrowserWindow(nullptr), nullptr);
    QCOMPARE(lumet::BrowserManager::Instance().profile(), nullptr);
}

QTEST_MAIN(tst_QBrowserManager)
#include "tst_QBrowserManager.moc"
