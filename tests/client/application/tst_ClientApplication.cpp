// The application object inside this process: how run() ends a start by the exception that stopped it, the
// last-resort handler of event delivery, asynchronous exceptions of modules, the text form of exception maps,
// the check of the client's required files and the Qt run-time check. Each case gets an application object of
// its own (the exit code of a fatal path is never reset), with its start sequence replaced by the case's work.

#include "client/application/ApplicationException.h"
#include "client/application/ClientApplication.h"
#include "client/application/QtRuntimeCheck.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ThrowingObject.h"
#include "tests/common/DialogDriver.h"
#include "tests/common/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>

#include <log4cxx/logger.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// The application object with the case's work in place of the start sequence.
class TestApplication : public ClientApplication
{
public:
    using ClientApplication::ClientApplication;

    // Runs inside start(), so whatever it throws reaches run() as a failure of the start sequence
    // would. Set it before run(); left empty, the start does nothing.
    std::function<void()> work;

protected:
    void start() override
    {
        if (work)
            work();
    }
};

// A module-like object that reports its errors through the exception signal.
class Reporter : public ThrowingObject
{
public:
    // Hands the work to the inherited guarded, where a thrown exception becomes the signal, so
    // that a case can raise the signal at the moment it chooses.
    void failWith(const std::function<void()>& work) { guarded(work); }
};

// The test program's own path, given to the application objects as their program.
QByteArray testProgram;

// The dialogs by the id of their content text (no catalogue is loaded here, so ids show as they are).
const QString reinstallDialog = QStringLiteral("ClientApplication.Reinstall_Zerkan_Client");
const QString applicationErrorDialog = QStringLiteral("ClientApplication.Exception_ClientError_Message");
const QString noNetworkDialog = QStringLiteral("ClientApplication.Exception_NoNetwork_Message");
const QString unexpectedDialog = QStringLiteral("ClientApplication.Exception_Unexpected_Message");

// A data table can hold an enum value in a column but not an exception about to be thrown;
// throwThe turns the value into the throw.
enum class Thrown {
    IntegrityFailed,
    CliOnlyCommand,
    Running,
    JsonRpc,
    HelperMessage,
    UpdateRunning,
    MissingPlatformInfo,
    NetworkMap,
    MapWithoutType,
    ProgramException,
    StdException,
    Unknown,
};

// Each case throws the concrete class, so that catch clauses choose by the real type. The tables
// further down expect these message texts in the log, so a changed text has to be changed there
// too.
[[noreturn]] void throwThe(Thrown kind)
{
    switch (kind) {
    case Thrown::IntegrityFailed:
        throw Exceptions::ClientIntegrityFailed(
            QStringLiteral("Required executable zkHelper not found."), nullptr, ZK_SITE);
    case Thrown::CliOnlyCommand:
        throw Exceptions::Application::CLIOnlyCommand(QStringLiteral("CLI command: version"), nullptr, ZK_SITE);
    case Thrown::Running:
        throw Exceptions::Application::Running(
            QStringLiteral("Application already running, command line arguments have been passed."), nullptr, ZK_SITE);
    case Thrown::JsonRpc:
        throw Exceptions::Application::JsonRPC(
            QStringLiteral("Could not connect to JSON RPC of a already running instance."), nullptr, ZK_SITE);
    case Thrown::HelperMessage:
        throw Exceptions::Application::ZkHelperErrorMessage(
            QStringLiteral("ZKHelper is currently showing an error message."), nullptr, ZK_SITE);
    case Thrown::UpdateRunning:
        throw Exceptions::Application::UpdateRunning(
            QStringLiteral("An update is currently running. Quitting."), nullptr, ZK_SITE);
    case Thrown::MissingPlatformInfo:
        throw Exceptions::Platform::MissingInfo(QStringLiteral("No product data"), nullptr, ZK_SITE);
    case Thrown::NetworkMap:
        // Thrown as a plain map, not as an Exception: only the text under "type" can tell that
        // this is a network failure. The next kind leaves that key out and has to end in the
        // general dialog.
        throw QVariantMap { { "type", "Exceptions::IO::Network" }, { "message", "host not found" } };
    case Thrown::MapWithoutType:
        throw QVariantMap { { "message", "no type" } };
    case Thrown::ProgramException:
        throw Exceptions::InternalError(QStringLiteral("broken"), nullptr, ZK_SITE);
    case Thrown::StdException:
        throw std::runtime_error("out of range");
    case Thrown::Unknown:
        // An int is no Exception, no map and no std::exception, so it can only land in a
        // catch-all, which has no text to log.
        throw 42;
    }
    // Reached only for a value outside the enum. A [[noreturn]] function that returned would be
    // undefined behaviour, so the end of the function throws as well.
    throw 0;
}

}

// addColumn and QFETCH pass values through Qt's meta-type system, which needs this declaration. It
// has to stand at global scope, outside the unnamed namespace, and ahead of the first use.
Q_DECLARE_METATYPE(Thrown)

class tst_ClientApplication : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void exceptionFamily_data();
    void exceptionFamily();
    void exceptionMapText_data();
    void exceptionMapText();
    void runEndsTheStartByItsException_data();
    void runEndsTheStartByItsException();
    void runReturnsTheEventLoopsResult();
    void exceptionsDuringEventDeliveryKeepTheClientRunning();
    void asyncExceptionsEndOnlyTheStart_data();
    void asyncExceptionsEndOnlyTheStart();
    void failedShutdownStepKeepsTheLaterOnes_data();
    void failedShutdownStepKeepsTheLaterOnes();
    void requiredFiles_data();
    void requiredFiles();
    void qtRunTimeVersion_data();
    void qtRunTimeVersion();

private:
    std::unique_ptr<TestApplication> makeApplication();
    QStringList logged(const QString& levelPrefix) const;

    // Created in init() and destroyed in cleanup(), which QTest calls around each data row, so
    // every row starts with a capture of its own.
    std::optional<LogCapture::Attachment> m_log;
    // Members rather than locals of makeApplication(): Qt's application classes go on referring to
    // argc and argv for as long as the object lives.
    int m_argc = 1;
    QByteArray m_program;
    char* m_argv[2] = {};
};

// Fills the argument members anew each time, since Qt may take the options it knows out of argc
// and argv; the array ends in a null pointer as main's does. Qt allows one application object at a
// time, so the returned one has to be gone before the next call.
std::unique_ptr<TestApplication> tst_ClientApplication::makeApplication()
{
    m_program = testProgram;
    m_argc = 1;
    m_argv[0] = m_program.data();
    m_argv[1] = nullptr;
    return std::make_unique<TestApplication>(m_argc, m_argv);
}

// The messages of one level, with the level and the space after it cut off: for "FATAL", the line
// "FATAL broken" gives "broken".
QStringList tst_ClientApplication::logged(const QString& levelPrefix) const
{
    QStringList lines;
    for (const QString& line : m_log->linesWithLevel()) {
        if (line.startsWith(levelPrefix + QLatin1Char(' ')))
            lines << line.mid(levelPrefix.size() + 1);
    }
    return lines;
}

void tst_ClientApplication::init()
{
    // Captures every level, because some rows of runEndsTheStartByItsException require that
    // nothing at all is logged.
    m_log.emplace(log4cxx::Level::getAll());
}

void tst_ClientApplication::cleanup()
{
    m_log.reset();
}

// The last column says whether the class belongs to the Exceptions::Application family; of these
// rows only the integrity failure does not.
void tst_ClientApplication::exceptionFamily_data()
{
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<bool>("application");

    QTest::newRow("integrity") << Thrown::IntegrityFailed << "Exceptions::ClientIntegrityFailed" << false;
    QTest::newRow("CLI only") << Thrown::CliOnlyCommand << "Exceptions::Application::CLIOnlyCommand" << true;
    QTest::newRow("running") << Thrown::Running << "Exceptions::Application::Running" << true;
    QTest::newRow("JSON-RPC") << Thrown::JsonRpc << "Exceptions::Application::JsonRPC" << true;
    QTest::newRow("helper") << Thrown::HelperMessage << "Exceptions::Application::ZkHelperErrorMessage" << true;
    QTest::newRow("setup") << Thrown::UpdateRunning << "Exceptions::Application::UpdateRunning" << true;
}

// Catches by the base class, so the type name, the map and inherits() all have to answer for the
// class that was really thrown.
void tst_ClientApplication::exceptionFamily()
{
    QFETCH(Thrown, thrown);
    QFETCH(QString, typeName);
    QFETCH(bool, application);

    try {
        throwThe(thrown);
    } catch (const Exception& error) {
        QCOMPARE(error.typeName(), typeName);
        QCOMPARE(error.toVariantMap().value("type").toString(), typeName);
        QCOMPARE(error.inherits(Exceptions::Application::staticMetaObject), application);
        // Carried through a QVariant, it comes back as its own class.
        const std::unique_ptr<Exception> copy(Exception::fromVariant(error.toVariant()));
        QVERIFY(copy);
        QCOMPARE(copy->typeName(), typeName);
        QCOMPARE(copy->message(), error.message());
        return;
    }
    QFAIL("no program exception");
}

void tst_ClientApplication::exceptionMapText_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("text");

    QTest::newRow("type and message") << QVariantMap { { "type", "Exceptions::IO" }, { "message", "gone" } }
                                      << "Exceptions::IO: gone\n";
    // QVariantMap sorts by key, so file, line and stacktrace follow in that order however the map
    // was written; type and message are taken out for the first line.
    QTest::newRow("other keys in key order, lists joined")
        << QVariantMap { { "type", "T" },
               { "message", "m" },
               { "line", 12 },
               { "file", "a.cpp" },
               { "stacktrace", QStringList { "a.cpp:1", "b.cpp:2" } } }
        << "T: m\nfile: a.cpp\nline: 12\nstacktrace: a.cpp:1, b.cpp:2\n";
    // An empty cause must not leave a "caused by:" line behind; the JSON null of the next row
    // counts the same.
    QTest::newRow("no cause: empty text")
        << QVariantMap { { "type", "T" }, { "message", "m" }, { "nestedException", "" } } << "T: m\n";
    QTest::newRow("no cause: JSON null") << QVariantMap {
        { "type", "T" }, { "message", "m" }, { "nestedException", QVariant::fromValue(QJsonValue(QJsonValue::Null)) }
    } << "T: m\n";
    // A cause is the text of its own map, set between "caused by: " and one more line end. "Root:
    // r" ends its own line, then Inner and Outer each add one, which makes the three line ends at
    // the close.
    QTest::newRow("cause, nested twice") << QVariantMap { { "type", "Outer" },
        { "message", "o" },
        { "nestedException",
            QVariantMap { { "type", "Inner" },
                { "message", "i" },
                { "nestedException", QVariantMap { { "type", "Root" }, { "message", "r" } } } } } }
                                         << "Outer: o\ncaused by: Inner: i\ncaused by: Root: r\n\n\n";
    // Missing parts are empty, but the separator stays, so the first line is a colon and a space.
    QTest::newRow("without type or message") << QVariantMap { { "code", 5 } } << ": \ncode: 5\n";
    QTest::newRow("unknown exception: null type and message")
        << QVariantMap { { "type", QVariant::fromValue(QJsonValue(QJsonValue::Null)) },
               { "message", QVariant::fromValue(QJsonValue(QJsonValue::Null)) } }
        << ": \n";
}

void tst_ClientApplication::exceptionMapText()
{
    QFETCH(QVariantMap, map);
    QFETCH(QString, text);
    QCOMPARE(ClientApplication::exceptionMapToString(map), text);
}

void tst_ClientApplication::runEndsTheStartByItsException_data()
{
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("dialogs");
    // An empty level means that the row must leave the log empty at every level.
    QTest::addColumn<QString>("logLevel");
    QTest::addColumn<QString>("logStart");

    QTest::newRow("required file missing")
        << Thrown::IntegrityFailed << 69 << QStringList { reinstallDialog } << "FATAL"
        << "Exceptions::ClientIntegrityFailed: Required executable zkHelper";
    QTest::newRow("command-line-only option") << Thrown::CliOnlyCommand << 0 << QStringList() << "INFO"
                                              << "Quitting after executing CLI command.";
    QTest::newRow("handed over to the running client") << Thrown::Running << 0 << QStringList() << "INFO"
                                                       << "Quitting because application is already running.";
    // The only row here that shows a dialog and still ends with 0.
    QTest::newRow("hand-over failed") << Thrown::JsonRpc << 0 << QStringList { applicationErrorDialog } << "INFO"
                                      << "Quitting because application is already running but command line";
    QTest::newRow("elevation helper shows an error")
        << Thrown::HelperMessage << 0 << QStringList() << QString() << QString();
    QTest::newRow("setup runs") << Thrown::UpdateRunning << 0 << QStringList() << QString() << QString();
    // The log line lacks "Unhandled exception occurred", which the InternalError row has, so this
    // class has to be told apart before the general handling of exceptions, although both show the
    // same dialog.
    QTest::newRow("platform content missing")
        << Thrown::MissingPlatformInfo << 70 << QStringList { unexpectedDialog } << "FATAL"
        << "Exceptions::Platform::MissingInfo: No product data";
    QTest::newRow("network failure as a map")
        << Thrown::NetworkMap << 70 << QStringList { noNetworkDialog } << "FATAL"
        << "Unhandled exception occurred: Exceptions::IO::Network: host not found";
    // The second colon belongs to the map's text: an empty type, then ": " and the message.
    QTest::newRow("map without type") << Thrown::MapWithoutType << 70 << QStringList { unexpectedDialog } << "FATAL"
                                      << "Unhandled exception occurred: : no type";
    QTest::newRow("any other exception") << Thrown::ProgramException << 70 << QStringList { unexpectedDialog }
                                         << "FATAL"
                                         << "Unhandled exception occurred: Exceptions::InternalError: broken";
    QTest::newRow("std::exception") << Thrown::StdException << 70 << QStringList { unexpectedDialog } << "FATAL"
                                    << "Unhandled std::exception occurred: out of range";
    QTest::newRow("anything else") << Thrown::Unknown << 70 << QStringList { unexpectedDialog } << "FATAL"
                                   << "Unexpected exception occurred";
}

void tst_ClientApplication::runEndsTheStartByItsException()
{
    QFETCH(Thrown, thrown);
    QFETCH(int, exitCode);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, logLevel);
    QFETCH(QString, logStart);

    const auto application = makeApplication();
    application->work = [thrown] { throwThe(thrown); };
    // Has to exist before run(), because the dialogs open and close inside that call; their
    // contents are compared afterwards.
    DialogDriver driver;
    QCOMPARE(application->run(), exitCode);
    QCOMPARE(driver.contents(), dialogs);
    if (logLevel.isEmpty()) {
        QVERIFY2(m_log->linesWithLevel().isEmpty(), qPrintable(m_log->linesWithLevel().join('\n')));
    } else {
        const QStringList lines = logged(logLevel);
        // Compares the last line of the level only, since others may come before it, and only its
        // beginning, since some texts go on after the part given in the table.
        QVERIFY2(!lines.isEmpty() && lines.last().startsWith(logStart), qPrintable(m_log->linesWithLevel().join('\n')));
    }
    // Here the exception's message is a line of its own ahead of the quitting line, so both lines
    // and their order are compared.
    if (thrown == Thrown::CliOnlyCommand)
        QCOMPARE(logged("INFO"), QStringList({ "CLI command: version", "Quitting after executing CLI command." }));
}

void tst_ClientApplication::runReturnsTheEventLoopsResult()
{
    const auto application = makeApplication();
    // The zero timer puts the call off until events are delivered, as QCoreApplication::exit has
    // no effect while no loop runs. 3 is none of the codes expected for an exception, so it can
    // only come from this call.
    application->work = [] { QTimer::singleShot(0, [] { QCoreApplication::exit(3); }); };
    QCOMPARE(application->run(), 3);
}

void tst_ClientApplication::exceptionsDuringEventDeliveryKeepTheClientRunning()
{
    const auto application = makeApplication();
    bool deliveredAfterwards = false;
    application->work = [&] {
        // The timer moves the throw out of the start and into event delivery, so the last-resort
        // handler gets it and not the handling around the start.
        QTimer::singleShot(0, [] { throw Exceptions::InternalError(QStringLiteral("in a slot"), nullptr, ZK_SITE); });
    };
    DialogDriver driver;
    // The client goes on delivering events after the dialog; only a later quit ends it, with the fatal code.
    driver.afterEachDialog = [&] {
        // Queued rather than done at once, so the flag proves that another event was delivered
        // after the exception.
        QTimer::singleShot(0, [&] {
            deliveredAfterwards = true;
            QCoreApplication::quit();
        });
    };
    // quit() asks for 0, so the 70 must have been kept from the exception and must outrank the
    // loop's own result.
    QCOMPARE(application->run(), 70);
    QVERIFY(deliveredAfterwards);
    QCOMPARE(driver.contents(), QStringList { unexpectedDialog });
    // Neither type nor message is in this line, unlike the one for an InternalError thrown during
    // the start.
    QCOMPARE(logged("FATAL"), QStringList { "Unexpected exception occurred" });
}

void tst_ClientApplication::asyncExceptionsEndOnlyTheStart_data()
{
    QTest::addColumn<bool>("afterUiShown");
    // When false, the reporter throws a std::logic_error. The expected text "std::exception: odd"
    // shows that its map names the general type, not the concrete class, with what() as the
    // message.
    QTest::addColumn<bool>("programException");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("dialogs");
    QTest::addColumn<QString>("logLevel");
    QTest::addColumn<QString>("logStart");

    // During the start the reporter's kept exception is thrown again as its own class.
    QTest::newRow("during the start") << false << true << 70 << QStringList { unexpectedDialog } << "FATAL"
                                      << "Unhandled exception occurred: Exceptions::InternalError: reported";
    // A reporter that kept no Exception throws the map itself.
    QTest::newRow("during the start, no program exception")
        << false << false << 70 << QStringList { unexpectedDialog } << "FATAL"
        << "Unhandled exception occurred: std::exception: odd";
    // The exception's lines are a value of the statement: they stay in its one line, escaped.
    QTest::newRow("after the client was shown")
        << true << true << 0 << QStringList() << "ERROR"
        << "Received non-fatal asynchronous exception:\nExceptions::InternalError: reported\\nfile: ";
}

// uiShown is the border between the two outcomes: a report before it ends run() with 70 and a
// dialog, a report after it is only logged and the client runs on until the timer quits it.
void tst_ClientApplication::asyncExceptionsEndOnlyTheStart()
{
    QFETCH(bool, afterUiShown);
    QFETCH(bool, programException);
    QFETCH(int, exitCode);
    QFETCH(QStringList, dialogs);
    QFETCH(QString, logLevel);
    QFETCH(QString, logStart);

    const auto application = makeApplication();
    Reporter reporter;
    // The string form looks up signal and slot at run time, so a signature that does not match
    // would only yield an unconnected object; hence the check.
    QVERIFY(
        connect(&reporter, SIGNAL(exception(QVariantMap)), application.get(), SLOT(handleAsyncException(QVariantMap))));
    application->work = [&] {
        // Called by name through the meta-object. Sender and receiver share a thread, so the call
        // is direct and the client counts as shown before the reporter fails.
        if (afterUiShown)
            QVERIFY(QMetaObject::invokeMethod(application.get(), "uiShown"));
        reporter.failWith([&] {
            if (programException)
                throw Exceptions::InternalError(QStringLiteral("reported"), nullptr, ZK_SITE);
            throw std::logic_error("odd");
        });
        // Ends the loop in the row that outlives the exception; quit() gives the 0 expected there.
        QTimer::singleShot(0, &QCoreApplication::quit);
    };
    DialogDriver driver;
    QCOMPARE(application->run(), exitCode);
    QCOMPARE(driver.contents(), dialogs);
    const QStringList lines = logged(logLevel);
    QVERIFY2(!lines.isEmpty() && lines.last().startsWith(logStart), qPrintable(m_log->linesWithLevel().join('\n')));
}

void tst_ClientApplication::failedShutdownStepKeepsTheLaterOnes_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<Thrown>("thrown");
    // The one error line, after its level.
    QTest::addColumn<QString>("logLine");

    QTest::newRow("the first, a program exception") << 0 << Thrown::ProgramException << "Step 0 failed: broken";
    QTest::newRow("the middle one, a std::exception") << 1 << Thrown::StdException << "Step 1 failed: out of range";
    // A thrown int carries no text, so the line ends after the step's own words, without a colon.
    QTest::newRow("the middle one, anything else") << 1 << Thrown::Unknown << "Step 1 failed";
    QTest::newRow("the last one") << 2 << Thrown::IntegrityFailed
                                  << "Step 2 failed: Required executable zkHelper not found.";
}

void tst_ClientApplication::failedShutdownStepKeepsTheLaterOnes()
{
    QFETCH(int, failing);
    QFETCH(Thrown, thrown);
    QFETCH(QString, logLine);
    // The steps are given bare pointers into these arrays, so the arrays have to stay alive and
    // unchanged until runShutdownSteps has returned.
    const QByteArray failures[] = { "Step 0 failed", "Step 1 failed", "Step 2 failed" };

    QList<int> ran;
    QList<ClientApplication::ShutdownStep> steps;
    for (int index = 0; index < 3; ++index) {
        // The index is captured by value, because the steps run after the loop, when its variable
        // is gone; the list of runs is captured by reference, to be read at the end.
        steps.append({ failures[index].constData(), [&ran, index, failing, thrown] {
                          ran << index;
                          if (index == failing)
                              throwThe(thrown);
                      } });
    }
    ClientApplication::runShutdownSteps(steps);

    // Each step notes itself before it may throw, so the full list shows that the later steps ran,
    // in the order given, even when step 0 failed.
    QCOMPARE(ran, QList<int>({ 0, 1, 2 }));
    QCOMPARE(logged("ERROR"), QStringList({ logLine }));
}

void tst_ClientApplication::requiredFiles_data()
{
    // The first two columns are what the case creates on disk, executables and shipped what the
    // check is told to look for. An empty failure means that the check has to pass.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("skipUpdate");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("shipped");
    QTest::addColumn<QString>("failure");

    const QStringList three = { "xdelta3", "zkHelper", "LumetWebHelper" };
    const QStringList catalogues = { "translations/client_de.qm", "translations/client_fr.qm" };
    // The order matters to the rows that cut this list: mid(1) drops the web UI package, and
    // mid(0, 5) drops the last of the six entries, the French catalogue.
    const QStringList all
        = QStringList { "resources/frontend.pak", "xdelta3", "zkHelper", "LumetWebHelper" } + catalogues;
    QTest::newRow("all present") << all << QStringList() << true << three << catalogues << QString();
    // The same files as in the next row with the opposite outcome: a missing package is a failure
    // only when the update is skipped. The callback has to be told in both.
    QTest::newRow("no web UI package, update not skipped")
        << QStringList(all.mid(1)) << QStringList() << false << three << catalogues << QString();
    QTest::newRow("no web UI package, update skipped")
        << QStringList(all.mid(1)) << QStringList() << true << three << catalogues << "Required Frontend not found.";
    QTest::newRow("helper missing") << QStringList { "resources/frontend.pak", "xdelta3", "LumetWebHelper" }
                                    << QStringList() << false << three << QStringList()
                                    << "Required executable zkHelper not found.";
    // LumetWebHelper is missing too, but the check stops at the first gap in the order of the
    // executables.
    QTest::newRow("two missing: the first in order")
        << QStringList { "resources/frontend.pak", "zkHelper" } << QStringList() << false << three << QStringList()
        << "Required executable xdelta3 not found.";
    // A folder of that name exists, so a mere test for existence would pass; only a file counts.
    QTest::newRow("a folder in a program's place")
        << QStringList { "resources/frontend.pak", "xdelta3", "LumetWebHelper" } << QStringList { "zkHelper" } << false
        << three << QStringList() << "Required executable zkHelper not found.";
    QTest::newRow("a catalogue missing") << QStringList(all.mid(0, 5)) << QStringList() << false << three << catalogues
                                         << "Required file translations/client_fr.qm not found.";
    QTest::newRow("programs before the other files") << QStringList { "xdelta3" } << QStringList() << false << three
                                                     << catalogues << "Required executable zkHelper not found.";
    // This path lies outside the temporary folder, so the case cannot create it. The expectation
    // follows the machine: no failure where the program is installed, the named failure where it
    // is not.
    QTest::newRow("the client's own list: Debian's delta program")
        << QStringList { "resources/frontend.pak", "zkHelper", "LumetWebHelper" } << QStringList() << true
        << ClientApplication::requiredExecutables() << QStringList()
        << (QFileInfo(QStringLiteral("/usr/bin/xdelta3")).isFile() ? QString()
                                                                   : "Required executable /usr/bin/xdelta3 not found.");
    // None of the listed files is created, so the first one has to be named. With an empty list
    // value(0) would give an empty text and the row would fail, as there would be nothing to miss.
    QTest::newRow("the client's own list: its catalogues")
        << QStringList { "resources/frontend.pak" } << QStringList() << false << QStringList()
        << ClientApplication::requiredFiles()
        << QStringLiteral("Required file %1 not found.").arg(ClientApplication::requiredFiles().value(0));
}

void tst_ClientApplication::requiredFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(bool, skipUpdate);
    QFETCH(QStringList, executables);
    QFETCH(QStringList, shipped);
    QFETCH(QString, failure);

    QTemporaryDir applicationDirectory;
    QVERIFY(applicationDirectory.isValid());
    const QDir directory(applicationDirectory.path());
    for (const QString& file : files) {
        // Opening a file does not create its folder, so "resources" has to be made before
        // "resources/frontend.pak".
        QVERIFY(directory.mkpath(QFileInfo(directory.filePath(file)).path()));
        QFile created(directory.filePath(file));
        // Opening for writing is enough to create the file. It stays empty, so the rows that pass
        // also show that the content plays no part.
        QVERIFY(created.open(QIODevice::WriteOnly));
    }
    for (const QString& folder : folders)
        QVERIFY(directory.mkpath(folder));

    Modules::FileSystem::FileSystemModule fileSystem;
    // Stays empty when nothing is thrown, which matches the empty failure of the rows that pass.
    QString thrown;
    // A counter rather than a flag, so that a second call for the same missing package would show.
    // One call is expected even when a later check throws.
    int frontendMissing = 0;
    try {
        ClientApplication::verifyRequiredFiles(
            fileSystem, directory.path(), skipUpdate, executables, shipped, [&frontendMissing] { ++frontendMissing; });
    } catch (const Exceptions::ClientIntegrityFailed& error) {
        thrown = error.message();
    }
    QCOMPARE(thrown, failure);
    // Told before anything else is checked.
    QCOMPARE(frontendMissing, files.contains(QStringLiteral("resources/frontend.pak")) ? 0 : 1);
}

void tst_ClientApplication::qtRunTimeVersion_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<bool>("satisfied");

    QTest::newRow("this run time") << QString::fromLatin1(qVersion()) << true;
    QTest::newRow("the required version itself") << "5.3.0" << true;
    // The 9 must not make up for the lower minor number: the parts count from left to right.
    QTest::newRow("older patch level of an older minor") << "5.2.9" << false;
    QTest::newRow("older major") << "4.8.7" << false;
    QTest::newRow("newer major") << "6.0.0" << true;
    // The missing part has to count like 0, which makes this no older than the required 5.3.0.
    QTest::newRow("no patch level") << "5.3" << true;
    // Compared as text, "5.15.0" would come before "5.3.0", because 1 sorts before 3; the parts
    // have to be compared as numbers.
    QTest::newRow("minor 15 outranks minor 3") << "5.15.0" << true;
}

void tst_ClientApplication::qtRunTimeVersion()
{
    QFETCH(QString, runtime);
    QFETCH(bool, satisfied);
    QCOMPARE(QtRuntimeCheck::isSatisfied(runtime, QStringLiteral("5.3.0")), satisfied);
}

// Written out instead of using QTEST_MAIN, which would create an application object of its own,
// while Qt allows only one at a time and the cases make theirs.
int main(int argc, char** argv)
{
    // The application objects decide their folders and settings by these names, as the client's entry does.
    QCoreApplication::setOrganizationName(QStringLiteral("Zerkanhq"));
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClientTest"));
    // Before the appenders of the cases are added: the first initialisation drops every appender.
    Logging::ensureInitialized();
    // Has to be set before qExec, since makeApplication() copies it into the arguments of each
    // application object.
    testProgram = argv[0];
    tst_ClientApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ClientApplication.moc"
