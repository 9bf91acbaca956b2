/*
 * Opens the dialogs of TaskDialogHelper with scripted answers and checks what they displayed, what
 * they returned and which signals the helper emitted. A test creates a SignalRecorder and a
 * DialogDriver first, then calls the helper, and afterwards compares the recorded signals and the
 * driver's list of seen dialogs. The helper's instance, the service reinstaller, the display flag
 * and the installed translator are shared by the whole process, so tests that change them put them
 * back. Without a translator the texts are the translation ids themselves, which is what most
 * expectations name. The last test depends on an earlier one having shown the update dialog.
 */
#include "shared/taskDialog/TaskDialogHelper.h"

#include "ProductConfig.h"
#include "shared/taskDialog/TaskDialog.h"
#include "tests/common/DialogDriver.h"

#include <QApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTranslator>

#include <atomic>
#include <functional>
#include <stdexcept>

namespace {

// Id-based translations for the test: every id becomes "de:" + id; the footer keeps its placeholder.
class PrefixTranslator : public QTranslator
{
public:
    // installTranslator() returns false for an empty translator, and the base class would report
    // itself as empty because no translation file was loaded.
    bool isEmpty() const override { return false; }
    // Id-based lookups pass the id as the source text, so the context is not needed.
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        const QString id = QString::fromLatin1(sourceText);
        // A null string means "no translation here", and Qt goes on to the next translator or the
        // untranslated text.
        if (!id.startsWith(QLatin1String("ClientApplication.")))
            return QString();
        // The version is filled in afterwards, so the translation has to keep a %1 for it.
        if (id == QLatin1String("ClientApplication.Fatal_Application_Error_Footer_Content"))
            return QStringLiteral("de:Version %1");
        return QStringLiteral("de:") + id;
    }
};

using Seen = DialogDriver::Seen;
// Stand in a list of presses beside the button ids, but mean the Escape key and the window's close
// button.
constexpr int PressEscape = DialogDriver::PressEscape;
constexpr int CloseWindow = DialogDriver::CloseWindow;

// The helper's signals by name.
class SignalRecorder
{
public:
    // The spies listen to the instance that exists now. A recorder therefore has to be created
    // after the instance was last replaced and before the dialog is opened.
    SignalRecorder()
    {
        TaskDialogHelper* helper = TaskDialogHelper::instance();
        m_spies = { { QStringLiteral("performClientUpdateRequested"),
                        new QSignalSpy(helper, &TaskDialogHelper::performClientUpdateRequested) },
            { QStringLiteral("continueWithoutUpdateRequested"),
                new QSignalSpy(helper, &TaskDialogHelper::continueWithoutUpdateRequested) },
            { QStringLiteral("quitClientRequested"), new QSignalSpy(helper, &TaskDialogHelper::quitClientRequested) },
            { QStringLiteral("restartApplication"), new QSignalSpy(helper, &TaskDialogHelper::restartApplication) },
            { QStringLiteral("reinstallApplication"),
                new QSignalSpy(helper, &TaskDialogHelper::reinstallApplication) } };
    }
    ~SignalRecorder() { qDeleteAll(m_spies); }

    // Gives one name per emission, ordered by name and not by time: a restart followed by a quit
    // gives quitClientRequested, then restartApplication. An unexpected or repeated signal makes
    // the comparison fail.
    QStringList emitted() const
    {
        QStringList names;
        for (auto it = m_spies.constBegin(); it != m_spies.constEnd(); ++it) {
            for (int i = 0; i < it.value()->count(); ++i)
                names.append(it.key());
        }
        return names;
    }

private:
    // Owns the spies, which are QObjects and cannot be copied into the map.
    QMap<QString, QSignalSpy*> m_spies;
};

const QString fatalTitle = QStringLiteral("ClientApplication.Fatal_Application_Error");
const QString applicationError = QStringLiteral("ClientApplication.Application_Error");

}

class tst_TaskDialogHelper : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsOne();
    void instanceIsOneAcrossThreads();
    void showUpdateAvailable_data();
    void showUpdateAvailable();
    void showCouldNotConnectToService_data();
    void showCouldNotConnectToService();
    void showReinstallClient_data();
    void showReinstallClient();
    void showUntrustedService_data();
    void showUntrustedService();
    void showMessage_data();
    void showMessage();
    void errorDialogs_data();
    void errorDialogs();
    void noDialogWhereNobodySeesIt_data();
    void noDialogWhereNobodySeesIt();
    void translatedTextsAndUpdateDialogKeepsItsFirst();
};

void tst_TaskDialogHelper::instanceIsOne()
{
    QCOMPARE(TaskDialogHelper::instance(), TaskDialogHelper::instance());
    // Without a parent no other object deletes the instance.
    QVERIFY(!TaskDialogHelper::instance()->parent());
}

void tst_TaskDialogHelper::instanceIsOneAcrossThreads()
{
    constexpr int threads = 8;
    // Whether the threads really collide depends on timing, so the attempt is repeated.
    for (int round = 0; round < 20; ++round) {
        // Every round starts without an instance; the threads ask for it at the same moment.
        delete TaskDialogHelper::instance();
        // Sized beforehand so that each thread writes its own element and the list never grows
        // meanwhile.
        QVector<TaskDialogHelper*> instances(threads, nullptr);
        QSemaphore ready;
        std::atomic<bool> go { false };
        QVector<QThread*> workers;
        for (int i = 0; i < threads; ++i) {
            // i is captured by value because the loop goes on counting while the threads run; the
            // rest is shared by reference and outlives them through the wait below.
            workers << QThread::create([&, i] {
                // Reports that the thread is running. The loop that follows spins instead of
                // sleeping, so that the threads leave it as close together as possible.
                ready.release();
                while (!go)
                    ;
                instances[i] = TaskDialogHelper::instance();
            });
            workers.last()->start();
        }
        // Returns once all eight threads have reported; only then are they released together.
        ready.acquire(threads);
        go = true;
        for (QThread* worker : qAsConst(workers)) {
            // Limits a deadlock to ten seconds and a failed test. After the wait the thread's
            // element can be read without a lock.
            QVERIFY(worker->wait(10000));
            delete worker;
        }
        for (TaskDialogHelper* instance : qAsConst(instances))
            QCOMPARE(instance, TaskDialogHelper::instance());
        // Created by a thread that has ended, it still belongs to the application's thread.
        QCOMPARE(TaskDialogHelper::instance()->thread(), QCoreApplication::instance()->thread());
    }
}

// The ids belong to the buttons: 1003 updates, 1007 continues without an update and 1005 quits.
void tst_TaskDialogHelper::showUpdateAvailable_data()
{
    QTest::addColumn<QList<int>>("actions");
    QTest::addColumn<QString>("signal");
    QTest::newRow("update") << QList<int> { 1003 } << "performClientUpdateRequested";
    QTest::newRow("continue without update") << QList<int> { 1007 } << "continueWithoutUpdateRequested";
    QTest::newRow("quit") << QList<int> { 1005 } << "quitClientRequested";
    // The caller waits for one of the three answers: neither Escape nor the close button end the dialog, and
    // neither answers for the user.
    QTest::newRow("Escape, then continue") << QList<int> { PressEscape, 1007 } << "continueWithoutUpdateRequested";
    QTest::newRow("close button, then update") << QList<int> { CloseWindow, 1003 } << "performClientUpdateRequested";
}

void tst_TaskDialogHelper::showUpdateAvailable()
{
    QFETCH(QList<int>, actions);
    QFETCH(QString, signal);
    // The underscore is needed because Qt defines signals as a macro.
    SignalRecorder signals_;
    DialogDriver driver(actions);
    TaskDialogHelper::showUpdateAvailable();

    QCOMPARE(signals_.emitted(), QStringList { signal });
    // Also holds for the rows with two presses: the first one left the same dialog open instead of
    // ending it and opening another.
    QCOMPARE(driver.seen.size(), 1);
    const Seen& seen = driver.seen.first();
    QCOMPARE(seen.title, fatalTitle);
    QCOMPARE(seen.mainInstruction, applicationError);
    QCOMPARE(seen.content, QStringLiteral("ClientApplication.Update_Zerkan_Client"));
    // The order is the one on display. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    QCOMPARE(seen.buttonIds, (QList<int> { 1003, 1007, 1005 }));
    QCOMPARE(seen.buttonTexts,
        (QStringList { QStringLiteral("ClientApplication.Update_Application"),
            QStringLiteral("ClientApplication.Continue_Without_Update"),
            QStringLiteral("ClientApplication.Quit_Application") }));
    QCOMPARE(seen.defaultButtonId, 1003);
    QCOMPARE(seen.expandedInformation, QStringLiteral("ClientApplication.Fatal_Application_Error_Footer_Content"));
    QCOMPARE(
        seen.collapsedControlText, QStringLiteral("ClientApplication.Fatal_Application_Error_Footer_Show_Message"));
}

// Only a restart is signalled. Unlike in the update dialog, quitting emits nothing here, just as
// Escape and the close button do.
void tst_TaskDialogHelper::showCouldNotConnectToService_data()
{
    QTest::addColumn<int>("press");
    QTest::addColumn<QStringList>("signals_");
    QTest::newRow("restart") << 1004 << QStringList { QStringLiteral("restartApplication") };
    QTest::newRow("quit") << 1005 << QStringList();
    QTest::newRow("Escape") << int(PressEscape) << QStringList();
    QTest::newRow("close button") << int(CloseWindow) << QStringList();
}

void tst_TaskDialogHelper::showCouldNotConnectToService()
{
    QFETCH(int, press);
    QFETCH(QStringList, signals_);
    SignalRecorder recorder;
    DialogDriver driver({ press });
    TaskDialogHelper::showCouldNotConnectToService();
    QCOMPARE(recorder.emitted(), signals_);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.first().title, fatalTitle);
    QCOMPARE(driver.seen.first().content, QStringLiteral("ClientApplication.Could_Not_Connect_To_Service"));
    QCOMPARE(driver.seen.first().buttonIds, (QList<int> { 1004, 1005 }));
    QCOMPARE(driver.seen.first().buttonTexts,
        (QStringList { QStringLiteral("ClientApplication.Restart_Application"),
            QStringLiteral("ClientApplication.Quit_Application") }));
    QCOMPARE(driver.seen.first().defaultButtonId, 1004);
}

// Follows the same pattern as the connection dialog: the first button has a signal, and the other
// ways out have none.
void tst_TaskDialogHelper::showReinstallClient_data()
{
    QTest::addColumn<int>("press");
    QTest::addColumn<QStringList>("signals_");
    QTest::newRow("reinstall") << 1006 << QStringList { QStringLiteral("reinstallApplication") };
    QTest::newRow("quit") << 1005 << QStringList();
    QTest::newRow("Escape") << int(PressEscape) << QStringList();
    QTest::newRow("close button") << int(CloseWindow) << QStringList();
}

void tst_TaskDialogHelper::showReinstallClient()
{
    QFETCH(int, press);
    QFETCH(QStringList, signals_);
    SignalRecorder recorder;
    DialogDriver driver({ press });
    TaskDialogHelper::showReinstallClient();
    QCOMPARE(recorder.emitted(), signals_);
    QCOMPARE(driver.seen.size(), 1);
    QCOMPARE(driver.seen.first().content, QStringLiteral("ClientApplication.Reinstall_Zerkan_Client"));
    QCOMPARE(driver.seen.first().buttonIds, (QList<int> { 1006, 1005 }));
    QCOMPARE(driver.seen.first().buttonTexts.first(), QStringLiteral("ClientApplication.Reinstall_Application"));
    QCOMPARE(driver.seen.first().defaultButtonId, 1006);
    // Reinstalling the client is not marked as needing elevation, whereas the button with the same
    // id 1006 in the dialog for an untrusted service is.
    QVERIFY(driver.seen.first().elevated.isEmpty());
}

// reinstalls counts the calls of the callback, dialogs the dialogs that opened. When the service
// cannot be reinstalled, a second dialog offers to reinstall the client.
void tst_TaskDialogHelper::showUntrustedService_data()
{
    QTest::addColumn<QList<int>>("presses");
    QTest::addColumn<QString>("reinstaller");
    QTest::addColumn<QStringList>("signals_");
    QTest::addColumn<int>("reinstalls");
    QTest::addColumn<int>("dialogs");

    const QStringList restart = { QStringLiteral("restartApplication") };
    const QStringList quit = { QStringLiteral("quitClientRequested") };
    QTest::newRow("reinstall works") << QList<int> { 1006 } << "works" << restart << 1 << 1;
    // The two equal presses mean different things: the first 1006 calls the reinstaller, which
    // throws, and the second one, in the client's dialog, emits reinstallApplication.
    QTest::newRow("reinstall throws, then reinstall the client")
        << QList<int> { 1006, 1006 } << "throws" << QStringList { QStringLiteral("reinstallApplication") } << 1 << 2;
    // Quitting in the second dialog emits nothing, whereas quitting in the first one emits
    // quitClientRequested, as the row "quit" shows.
    QTest::newRow("reinstall throws, then quit") << QList<int> { 1006, 1005 } << "throws" << QStringList() << 1 << 2;
    // With no callback set the press leads straight to the second dialog: no calls, two dialogs.
    QTest::newRow("no reinstaller known") << QList<int> { 1006, 1005 } << "none" << QStringList() << 0 << 2;
    QTest::newRow("restart") << QList<int> { 1004 } << "works" << restart << 0 << 1;
    QTest::newRow("quit") << QList<int> { 1005 } << "works" << quit << 0 << 1;
    // No button was pressed, so nothing was asked for.
    QTest::newRow("Escape") << QList<int> { PressEscape } << "works" << QStringList() << 0 << 1;
    QTest::newRow("close button") << QList<int> { CloseWindow } << "works" << QStringList() << 0 << 1;
}

void tst_TaskDialogHelper::showUntrustedService()
{
    QFETCH(QList<int>, presses);
    QFETCH(QString, reinstaller);
    QFETCH(QStringList, signals_);
    QFETCH(int, reinstalls);
    QFETCH(int, dialogs);

    int calls = 0;
    if (reinstaller == QLatin1String("none"))
        TaskDialogHelper::setServiceReinstaller(nullptr);
    else
        TaskDialogHelper::setServiceReinstaller([&calls, reinstaller] {
            ++calls;
            // Must not leave the helper: the test has no handler, and its rows expect the second
            // dialog instead.
            if (reinstaller == QLatin1String("throws"))
                throw std::runtime_error("the service program is missing");
        });
    SignalRecorder recorder;
    DialogDriver driver(presses);
    TaskDialogHelper::showUntrustedService();
    // The callback holds a reference to the local calls. It is taken away before the checks,
    // because a failing check returns at once and would leave it behind.
    TaskDialogHelper::setServiceReinstaller(nullptr);

    QCOMPARE(recorder.emitted(), signals_);
    QCOMPARE(calls, reinstalls);
    QCOMPARE(driver.seen.size(), dialogs);
    const Seen& first = driver.seen.first();
    QCOMPARE(first.content, QStringLiteral("ClientApplication.Exception_ClientServiceError_Message_Untrusted"));
    QCOMPARE(first.buttonIds, (QList<int> { 1006, 1004, 1005 }));
    QCOMPARE(first.buttonTexts.first(), QStringLiteral("ClientApplication.Reinstall_Service"));
    QCOMPARE(first.defaultButtonId, 1006);
    // Only the button that reinstalls the service is marked for elevation.
    QCOMPARE(first.elevated, QList<int> { 1006 });
    if (dialogs == 2)
        QCOMPARE(driver.seen.at(1).content, QStringLiteral("ClientApplication.Reinstall_Zerkan_Client"));
}

// Leaving the question without pressing a button counts as No, so 1001 is the result for Escape
// and the close button too.
void tst_TaskDialogHelper::showMessage_data()
{
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("result");
    QTest::newRow("yes") << 1000 << 1000;
    QTest::newRow("no") << 1001 << 1001;
    QTest::newRow("Escape") << int(PressEscape) << 1001;
    QTest::newRow("close button") << int(CloseWindow) << 1001;
}

void tst_TaskDialogHelper::showMessage()
{
    QFETCH(int, press);
    QFETCH(int, result);
    SignalRecorder recorder;
    DialogDriver driver({ press });
    QCOMPARE(TaskDialogHelper::showMessage(QStringLiteral("Proxy"),
                 QStringLiteral("Accept the certificate?"),
                 QStringLiteral("The proxy's certificate is not trusted.")),
        result);
    QCOMPARE(recorder.emitted(), QStringList());
    QCOMPARE(driver.seen.size(), 1);
    const Seen& seen = driver.seen.first();
    QCOMPARE(seen.title, QStringLiteral("Proxy"));
    QCOMPARE(seen.mainInstruction, QStringLiteral("Accept the certificate?"));
    QCOMPARE(seen.content, QStringLiteral("The proxy's certificate is not trusted."));
    QCOMPARE(seen.buttonIds, (QList<int> { 1000, 1001 }));
    // Plain words, not translation ids as in the other dialogs.
    QCOMPARE(seen.buttonTexts, (QStringList { QStringLiteral("Yes"), QStringLiteral("No") }));
    QCOMPARE(seen.defaultButtonId, 1000);
}

void tst_TaskDialogHelper::errorDialogs_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("instruction");
    QTest::addColumn<QString>("content");
    QTest::newRow("error message") << "errorMessage"
                                   << "Title"
                                   << "Instruction"
                                   << "Content";
    QTest::newRow("application error") << "applicationError"
                                       << "ClientApplication.Exception_ClientError_Title" << applicationError
                                       << "ClientApplication.Exception_ClientError_Message";
    QTest::newRow("unexpected exception") << "unexpectedException"
                                          << "ClientApplication.Exception_Generic_Title" << applicationError
                                          << "ClientApplication.Exception_Unexpected_Message";
    QTest::newRow("no network") << "noNetwork"
                                << "ClientApplication.Exception_NoNetwork_Title" << applicationError
                                << "ClientApplication.Exception_NoNetwork_Message";
}

void tst_TaskDialogHelper::errorDialogs()
{
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QFETCH(QString, instruction);
    QFETCH(QString, content);
    // The table holds names, which this map turns into calls. A row whose name is missing here
    // would get an empty function, and calling that throws.
    const QMap<QString, std::function<void()>> dialogs = {
        { QStringLiteral("errorMessage"),
            [] {
                TaskDialogHelper::showErrorMessage(
                    QStringLiteral("Title"), QStringLiteral("Instruction"), QStringLiteral("Content"));
            } },
        { QStringLiteral("applicationError"), &TaskDialogHelper::showApplicationError },
        { QStringLiteral("unexpectedException"), &TaskDialogHelper::showUnexpectedException },
        { QStringLiteral("noNetwork"), &TaskDialogHelper::showNoNetwork },
    };
    SignalRecorder recorder;
    // 1002 is the OK button, the only one these dialogs have.
    DialogDriver driver({ 1002 });
    dialogs.value(dialog)();
    QCOMPARE(recorder.emitted(), QStringList());
    QCOMPARE(driver.seen.size(), 1);
    const Seen& seen = driver.seen.first();
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.mainInstruction, instruction);
    QCOMPARE(seen.content, content);
    QCOMPARE(seen.buttonIds, QList<int> { 1002 });
    QCOMPARE(seen.buttonTexts, QStringList { QStringLiteral("OK") });
    QCOMPARE(seen.defaultButtonId, 1002);
}

void tst_TaskDialogHelper::noDialogWhereNobodySeesIt_data()
{
    QTest::addColumn<bool>("offGuiThread");
    QTest::newRow("off the GUI thread") << true;
    QTest::newRow("without a display") << false;
}

void tst_TaskDialogHelper::noDialogWhereNobodySeesIt()
{
    QFETCH(bool, offGuiThread);
    int calls = 0;
    // Counts the calls, to show that a suppressed dialog does not start a reinstallation on its
    // own.
    TaskDialogHelper::setServiceReinstaller([&calls] { ++calls; });
    SignalRecorder recorder;
    // Would answer every dialog that opened all the same.
    DialogDriver driver({ 1000, 1003, 1006, 1004, 1002 });
    // Differs from both answers of showMessage(), so 1001 below has to come from the call.
    int answer = 0;
    const auto showAll = [&answer] {
        answer = TaskDialogHelper::showMessage(QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("c"));
        TaskDialogHelper::showUpdateAvailable();
        TaskDialogHelper::showUntrustedService();
        TaskDialogHelper::showCouldNotConnectToService();
        TaskDialogHelper::showErrorMessage(QStringLiteral("t"), QStringLiteral("i"), QStringLiteral("c"));
    };
    if (offGuiThread) {
        // QSignalSpy connects directly, so a signal emitted in the worker is recorded although
        // this thread runs no event loop while it waits.
        QThread* worker = QThread::create(showAll);
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
    } else {
        // The flag holds for the whole process and is set back right after the calls, because the
        // next test needs its dialogs to open.
        TaskDialog::setDisplayAvailable(false);
        showAll();
        TaskDialog::setDisplayAvailable(true);
    }
    TaskDialogHelper::setServiceReinstaller(nullptr);

    QCOMPARE(driver.seen.size(), 0);
    // The same answer as for Escape: a question that nobody saw counts as No.
    QCOMPARE(answer, 1001);
    // Only the update dialog's caller needs an answer to go on.
    QCOMPARE(recorder.emitted(), QStringList { QStringLiteral("quitClientRequested") });
    QCOMPARE(calls, 0);
}

// Needs showUpdateAvailable() to have run before in the same process, while no translator was
// installed. QTest runs the slots in the order of their declaration, so this one has to stay
// behind it. The connection dialog, in contrast, takes its texts anew after the language has
// changed.
void tst_TaskDialogHelper::translatedTextsAndUpdateDialogKeepsItsFirst()
{
    PrefixTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));

    // One press for each of the two dialogs; 1005 quits both.
    DialogDriver driver({ 1005, 1005 });
    TaskDialogHelper::showCouldNotConnectToService();
    TaskDialogHelper::showUpdateAvailable();
    // The driver keeps the texts it saw, so the translator can go before they are compared.
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(driver.seen.size(), 2);
    const Seen& translated = driver.seen.at(0);
    QCOMPARE(translated.title, QStringLiteral("de:") + fatalTitle);
    QCOMPARE(translated.buttonTexts.first(), QStringLiteral("de:ClientApplication.Restart_Application"));
    // The %1 of the translated footer is replaced by version and build id, joined by a dot. Both
    // macros have to be string literals for this to compile.
    QCOMPARE(translated.expandedInformation, QStringLiteral("de:Version " ZK_CLIENT_VERSION "." ZK_CLIENT_BUILD_ID));
    // The update dialog was first shown before the language changed.
    QCOMPARE(driver.seen.at(1).title, fatalTitle);
    QCOMPARE(driver.seen.at(1).buttonTexts.first(), QStringLiteral("ClientApplication.Update_Application"));
}

// The dialogs need an application object with a GUI, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(tst_TaskDialogHelper)
#include "tst_TaskDialogHelper.moc"
