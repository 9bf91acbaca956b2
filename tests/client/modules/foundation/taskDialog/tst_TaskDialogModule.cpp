/*
 * Checks that TaskDialogModule carries calls and answers between its users and the shared dialogs.
 * Each test gives a DialogDriver the button codes to answer with, opens dialogs through the module
 * or through TaskDialogHelper, and then compares what came out: signals of the module, texts the
 * driver saw, or the returned code. The driver has to exist before a dialog is opened, because the
 * answers come from it.
 */
#include "client/modules/foundation/taskDialog/TaskDialogModule.h"

#include "shared/taskDialog/TaskDialogHelper.h"
#include "tests/common/DialogDriver.h"

#include <QSignalSpy>
#include <QTest>

class tst_TaskDialogModule : public QObject
{
    Q_OBJECT

private slots:
    void relaysEveryDialogsSignals();
    void forwardsTheDialogs_data();
    void forwardsTheDialogs();
    void showMessageAnswers();
};

// The module is created but never called here, so the signals can only come from its listening to
// dialogs that it did not open. The spies come first because a QSignalSpy records only what is
// emitted after its construction.
void tst_TaskDialogModule::relaysEveryDialogsSignals()
{
    TaskDialogModule module;
    QSignalSpy update(&module, &ITaskDialogModule::performClientUpdateRequested);
    QSignalSpy continueWithout(&module, &ITaskDialogModule::continueWithoutUpdateRequested);
    QSignalSpy quit(&module, &ITaskDialogModule::quitClientRequested);
    QSignalSpy restart(&module, &ITaskDialogModule::restartApplication);
    QSignalSpy reinstall(&module, &ITaskDialogModule::reinstallApplication);

    // Opened by someone else, straight through the helper.
    DialogDriver driver({ 1003, 1007, 1005, 1004, 1006 });
    // Answers are used up in order: these three calls get 1003, 1007 and 1005, the service dialog
    // gets 1004 and the reinstall dialog 1006. Moving a call changes which dialog receives which
    // code.
    TaskDialogHelper::showUpdateAvailable();
    TaskDialogHelper::showUpdateAvailable();
    TaskDialogHelper::showUpdateAvailable();
    TaskDialogHelper::showCouldNotConnectToService();
    TaskDialogHelper::showReinstallClient();

    // Five answers must give five signals, one of each kind. A count of 0 means an answer was
    // lost, a count of 2 that it was relayed twice or as the wrong signal.
    QCOMPARE(update.count(), 1);
    QCOMPARE(continueWithout.count(), 1);
    QCOMPARE(quit.count(), 1);
    QCOMPARE(restart.count(), 1);
    QCOMPARE(reinstall.count(), 1);
}

void tst_TaskDialogModule::forwardsTheDialogs_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("content");
    QTest::newRow("update available") << "showUpdateAvailable"
                                      << "ClientApplication.Update_Zerkan_Client";
    QTest::newRow("reinstall client") << "showReinstallClient"
                                      << "ClientApplication.Reinstall_Zerkan_Client";
    QTest::newRow("untrusted service") << "showUntrustedService"
                                       << "ClientApplication.Exception_ClientServiceError_Message_Untrusted";
    // Expects the same text key as the row above; the two rows differ only in the operation
    // called.
    QTest::newRow("service error") << "showServiceError"
                                   << "ClientApplication.Exception_ClientServiceError_Message_Untrusted";
    QTest::newRow("could not connect") << "showCouldNotConnectToService"
                                       << "ClientApplication.Could_Not_Connect_To_Service";
    QTest::newRow("no network") << "showNoNetwork"
                                << "ClientApplication.Exception_NoNetwork_Message";
    QTest::newRow("application error") << "showApplicationError"
                                       << "ClientApplication.Exception_ClientError_Message";
    QTest::newRow("unexpected exception") << "showUnexpectedException"
                                          << "ClientApplication.Exception_Unexpected_Message";
    // The only row whose text comes from the caller. Title, instruction and content are three
    // different strings, so mixed-up arguments would show.
    QTest::newRow("error message") << "showErrorMessage"
                                   << "Content";
}

void tst_TaskDialogModule::forwardsTheDialogs()
{
    QFETCH(QString, operation);
    QFETCH(QString, content);
    TaskDialogModule module;
    ITaskDialogModule& dialogs = module;
    // Maps the operation column to a call through the interface. A new data row needs an entry
    // here too: for an unknown name value() gives an empty std::function, and calling that throws
    // std::bad_function_call.
    const QMap<QString, std::function<void()>> operations = {
        { QStringLiteral("showUpdateAvailable"), [&] { dialogs.showUpdateAvailable(); } },
        { QStringLiteral("showReinstallClient"), [&] { dialogs.showReinstallClient(); } },
        { QStringLiteral("showUntrustedService"), [&] { dialogs.showUntrustedService(); } },
        { QStringLiteral("showServiceError"), [&] { dialogs.showServiceError(); } },
        { QStringLiteral("showCouldNotConnectToService"), [&] { dialogs.showCouldNotConnectToService(); } },
        { QStringLiteral("showNoNetwork"), [&] { dialogs.showNoNetwork(); } },
        { QStringLiteral("showApplicationError"), [&] { dialogs.showApplicationError(); } },
        { QStringLiteral("showUnexpectedException"), [&] { dialogs.showUnexpectedException(); } },
        { QStringLiteral("showErrorMessage"),
            [&] {
                dialogs.showErrorMessage(
                    QStringLiteral("Title"), QStringLiteral("Instruction"), QStringLiteral("Content"));
            } },
    };
    DialogDriver driver({ 1005 });
    operations.value(operation)();
    // Comparing with a one-element list also fails when no dialog or more than one was seen.
    QCOMPARE(driver.contents(), QStringList { content });
}

void tst_TaskDialogModule::showMessageAnswers()
{
    TaskDialogModule module;
    // Two different codes for two identical calls show that the return value follows the answer
    // and is not fixed.
    DialogDriver driver({ 1000, 1001 });
    QCOMPARE(module.showMessage(QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("c")), 1000);
    QCOMPARE(module.showMessage(QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("c")), 1001);
}

QTEST_MAIN(tst_TaskDialogModule)
#include "tst_TaskDialogModule.moc"
