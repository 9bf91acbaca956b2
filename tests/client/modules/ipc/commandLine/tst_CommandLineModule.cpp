#include "tests/client/modules/ipc/commandLine/TestGameManagerModule.h"

#include "client/modules/ipc/commandLine/CommandLineModule.h"
#include "client/modules/ipc/commandLine/CommandLineRpcService.h"
#include "client/modules/ipc/commandLine/SplashHostLink.h"
#include "shared/exceptions/Parameter.h"
#include "shared/jsonrpc/JsonRpcServiceProvider.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"
#include "tests/common/ChildProcess.h"
#include "tests/shared/logging/LogFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace CommandLineParameter;
using Tests::FakeGame;
using Tests::TestGameManagerModule;

namespace {

const QString game1 = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
const QString game1Upper = game1.toUpper();
const QString game2 = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QString account1 = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");

// Everything the module announced, in order: "<signal>" or "<signal>:<detail>".
class SignalRecorder
{
public:
    explicit SignalRecorder(ICommandLineModule* module)
    {
        QObject::connect(module, &ICommandLineModule::uiRequested, [this] { add(QStringLiteral("ui")); });
        QObject::connect(module, &ICommandLineModule::quitRequested, [this] { add(QStringLiteral("quit")); });
        QObject::connect(
            module, &ICommandLineModule::handleCommandLineFailed, [this] { add(QStringLiteral("failed")); });
        QObject::connect(module, &ICommandLineModule::showPageRequested, [this](const StartClientIdentifiers& ids) {
            add(QStringLiteral("showPage:%1|%2|%3|%4").arg(ids.game, ids.client, ids.download, ids.productName));
        });
        QObject::connect(module, &ICommandLineModule::viewRequested, [this](IGame* game) {
            add(QStringLiteral("view:") + FakeGame::idOf(game));
        });
        QObject::connect(module, &ICommandLineModule::installRequested, [this](IGame* game) {
            add(QStringLiteral("install:") + FakeGame::idOf(game));
        });
        QObject::connect(module, &ICommandLineModule::prepareGameSessionRequested, [this](IGame* game) {
            add(QStringLiteral("prepare:") + FakeGame::idOf(game));
        });
        QObject::connect(module, &ThrowingObject::exception, [this](const QVariantMap& error) {
            add(QStringLiteral("exception:") + error.value(QStringLiteral("type")).toString());
        });
    }

    QStringList signalList;

private:
    void add(const QString& entry) { signalList.append(entry); }
};

class TestSplashHostLink : public SplashHostLink
{
public:
    bool acceptsWindows = true;
    QList<quint64> offered;
    quint64 host = 0;

    bool setHostWindow(quint64 handle) override
    {
        offered.append(handle);
        if (acceptsWindows)
            host = handle;
        return acceptsWindows;
    }
    quint64 hostWindow() const override { return host; }
};

QStringList newLogMessages(int known)
{
    QStringList messages;
    const QVector<LogFile::Record> records = LogFile::read();
    for (int index = known; index < records.size(); ++index)
        messages.append(records.at(index).message);
    return messages;
}

}

class tst_CommandLineModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void handOver_data();
    void handOver();
    void lookupFinishingLaterEmitsThen();
    void rejectedLookup_data();
    void rejectedLookup();
    void destroyedModuleDropsPendingLookups_data();
    void destroyedModuleDropsPendingLookups();
    void missingGameManagerIsReported();
    void splashHost_data();
    void splashHost();
    void hostWindowFromText_data();
    void hostWindowFromText();
    void invokablesBeforeParsing();
    void servesItsHandOverService();
    void processCommandLine_data();
    void processCommandLine();
    void parameterExceptions();

private:
    CommandLineModule* m_module = nullptr;
    TestGameManagerModule* m_gameManager = nullptr;
    std::unique_ptr<SignalRecorder> m_recorder;
};

void tst_CommandLineModule::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
    QVERIFY(LogFile::writeConf("threshold=all"));
    Logging::setup(true, false);
}

void tst_CommandLineModule::cleanupTestCase()
{
    LogFile::removeConf();
}

void tst_CommandLineModule::init()
{
    m_module = new CommandLineModule(ModuleRegistry::instance().data());
    m_gameManager = new TestGameManagerModule(ModuleRegistry::instance().data());
    m_recorder = std::make_unique<SignalRecorder>(m_module);
}

void tst_CommandLineModule::cleanup()
{
    m_recorder.reset();
    delete m_module;
    delete m_gameManager;
    m_module = nullptr;
    m_gameManager = nullptr;
}

void tst_CommandLineModule::handOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedSignal");
    QTest::addColumn<QString>("expectedLookup");
    QTest::addColumn<QString>("expectedLog");

    const QString invalid = QStringLiteral("Invalid command line parameter: Invalid command line parameter.");
    const QString playWithoutGame
        = QStringLiteral("Invalid command line parameter: Got 'play' command without 'game' or 'account' parameter");
    const QString uriError = QStringLiteral("exception:Exceptions::CLI::Parameter::Invalid::Uri");
    const QString parameterError = QStringLiteral("exception:Exceptions::CLI::Parameter");
    const QString noLookup;
    const QString noLog;

    QTest::newRow("no uri") << QStringList() << "ui" << noLookup << noLog;
    QTest::newRow("option only") << QStringList { "--hidden-start" } << "ui" << noLookup << noLog;
    QTest::newRow("windows quit option") << QStringList { "/quit" } << "ui" << noLookup << noLog;
    QTest::newRow("absolute option value") << QStringList { "--environment", "/abs/file" } << "ui" << noLookup << noLog;
    QTest::newRow("quit") << QStringList { "zkclient://quit?" } << "quit" << noLookup
                          << "CommandLineModule::handleQuitCommand";
    QTest::newRow("view") << QStringList { "zkclient://view?game=" + game1 } << "view:" + game1 << game1 + "|"
                          << "CommandLineModule::handleViewCommand";
    QTest::newRow("view in capitals") << QStringList { "ZKCLIENT://VIEW?game=" + game1Upper } << "view:" + game1Upper
                                      << game1Upper + "|" << noLog;
    QTest::newRow("encoded command") << QStringList { "zkclient://vi%65w?game=" + game1 } << "view:" + game1
                                     << game1 + "|" << noLog;
    QTest::newRow("view with region") << QStringList { "zkclient://view?game=" + game1 + "&region=en-US" }
                                      << "view:" + game1 << game1 + "|en-US" << noLog;
    QTest::newRow("uninstall, empty region")
        << QStringList { "zkclient://uninstall?game=" + game1 + "&region=" } << "view:" + game1 << game1 + "|" << noLog;
    QTest::newRow("view without game") << QStringList { "zkclient://view?" } << "failed" << noLookup
                                       << "Could handle parameters in provided command line: <>";
    QTest::newRow("view logs item names only") << QStringList { "zkclient://view?token=SECRET" } << "failed" << noLookup
                                               << "Could handle parameters in provided command line: <token>";
    QTest::newRow("view with bad game") << QStringList { "zkclient://view?game=abc" } << "failed" << noLookup
                                        << invalid;
    QTest::newRow("game in braces") << QStringList { "zkclient://view?game={" + game1 + "}" } << "failed" << noLookup
                                    << invalid;
    QTest::newRow("start") << QStringList { "zkclient://start?game=" + game1 } << "prepare:" + game1 << game1 + "|"
                           << "CommandLineModule::handleStartCommand";
    QTest::newRow("play with region") << QStringList { "zkclient://play?game=" + game1 + "&region=eu" }
                                      << "prepare:" + game1 << game1 + "|eu" << noLog;
    QTest::newRow("start without items") << QStringList { "zkclient://start?" } << "" << noLookup
                                         << "Received command to start client.";
    QTest::newRow("play without items") << QStringList { "zkclient://play?" } << "failed" << noLookup
                                        << playWithoutGame;
    QTest::newRow("start with other item")
        << QStringList { "zkclient://start?foo=bar" } << "failed" << noLookup << playWithoutGame;
    QTest::newRow("play with account") << QStringList { "zkclient://play?game=" + game1 + "&account=" + account1 } << ""
                                       << noLookup << noLog;
    QTest::newRow("play with bad account")
        << QStringList { "zkclient://play?account=nope" } << "failed" << noLookup << invalid;
    QTest::newRow("show-page") << QStringList { "zkclient://show-page?game=not-a-uuid&client=GA1.2.3&download=d-1&"
                                                "productName=Game%20One" }
                               << "showPage:not-a-uuid|GA1.2.3|d-1|Game One" << noLookup << noLog;
    QTest::newRow("show-page without items")
        << QStringList { "zkclient://show-page?" } << "showPage:|||" << noLookup << noLog;
    QTest::newRow("show-page control character")
        << QStringList { "zkclient://show-page?productName=a%0Ab" } << "failed" << noLookup << invalid;
    QTest::newRow("show-page long value")
        << QStringList { "zkclient://show-page?client=" + QString(5000, 'x') } << "failed" << noLookup << invalid;
    QTest::newRow("game-login") << QStringList { "zkclient://game-login?game=" + game1 } << "view:" + game1
                                << game1 + "|"
                                << "CommandLineModule::handleGameLoginCommand";
    QTest::newRow("game-login without game")
        << QStringList { "zkclient://game-login?" } << "failed" << noLookup
        << "Invalid command line parameter: Missing required parameter 'game' for command game-login";
    QTest::newRow("download") << QStringList { "zkclient://download?game=" + game1 + "&region=eu" }
                              << "install:" + game1 << game1 + "|eu"
                              << "CommandLineModule::handleInstallCommand";
    QTest::newRow("download without game")
        << QStringList { "zkclient://download?" } << "failed" << noLookup
        << "Invalid command line parameter: Missing required parameter 'game' for command install";
    QTest::newRow("install") << QStringList { "zkclient://install?game=" + game1 } << "install:" + game1 << game1 + "|"
                             << noLog;
    QTest::newRow("auth") << QStringList { "zkclient://auth?code=SECRET" } << "" << noLookup
                          << "Client URI command 'auth' called: zkclient://auth";
    QTest::newRow("auth with user info") << QStringList { "zkclient://user:SECRET@auth?code=SECRET" } << "" << noLookup
                                         << "Client URI command 'auth' called: zkclient://auth";
    QTest::newRow("unknown command") << QStringList { "zkclient://nonsense?x=1" } << "failed" << noLookup << noLog;
    QTest::newRow("no command") << QStringList { "zkclient://?" } << "" << noLookup
                                << "Client URI called without command";
    QTest::newRow("other scheme") << QStringList { "https://example.com/?game=" + game1 } << "failed" << noLookup
                                  << "URI provided on command line is not a zkclient:// URI";
    QTest::newRow("uri without query") << QStringList { "zkclient://quit" } << uriError << noLookup << noLog;
    QTest::newRow("unknown option") << QStringList { "--nonsense" } << parameterError << noLookup << noLog;
    QTest::newRow("option names match exactly") << QStringList { "--Quit" } << parameterError << noLookup << noLog;
    QTest::newRow("control character in command")
        << QStringList { QStringLiteral("zkclient://vi\x01ew?") } << uriError << noLookup << noLog;
    QTest::newRow("bad percent-encoding in game")
        << QStringList { "zkclient://view?game=%zz" } << "failed" << noLookup << invalid;
    QTest::newRow("bad percent-encoding elsewhere")
        << QStringList { "zkclient://view?game=" + game1 + "&x=%zz" } << "view:" + game1 << game1 + "|" << noLog;
    QTest::newRow("duplicate game, first counts") << QStringList { "zkclient://view?game=" + game1 + "&game=" + game2 }
                                                  << "view:" + game1 << game1 + "|" << noLog;
    QTest::newRow("duplicate game, first invalid")
        << QStringList { "zkclient://view?game=abc&game=" + game1 } << "failed" << noLookup << invalid;
    QTest::newRow("very long game") << QStringList { "zkclient://view?game=" + game1.repeated(1000) } << "failed"
                                    << noLookup << invalid;
    QTest::newRow("very long region") << QStringList {
        "zkclient://view?game=" + game1 + "&region=" + QString(100, 'e')
    } << "failed" << noLookup << invalid;
    QTest::newRow("region with path") << QStringList { "zkclient://view?game=" + game1 + "&region=../../etc" }
                                      << "failed" << noLookup << invalid;
    QTest::newRow("region with control character")
        << QStringList { "zkclient://view?game=" + game1 + "&region=eu%00" } << "failed" << noLookup << invalid;
    QTest::newRow("uri split over arguments")
        << QStringList { "zkclient://view?game=" + game1, "extra" } << "failed" << noLookup << invalid;
}

void tst_CommandLineModule::handOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedSignal);
    QFETCH(QString, expectedLookup);
    QFETCH(QString, expectedLog);

    const int knownLogRecords = LogFile::read().size();
    m_module->parseAndHandleCommandLine(arguments);

    // One request or one failure per command line, or nothing where the command only logs.
    QCOMPARE(m_recorder->signalList, expectedSignal.isEmpty() ? QStringList() : QStringList { expectedSignal });

    QStringList lookups;
    for (const auto& request : qAsConst(m_gameManager->requests))
        lookups.append(request.first + QLatin1Char('|') + request.second);
    QCOMPARE(lookups, expectedLookup.isEmpty() ? QStringList() : QStringList { expectedLookup });

    const QStringList messages = newLogMessages(knownLogRecords);
    if (!expectedLog.isEmpty())
        QVERIFY2(messages.contains(expectedLog), qPrintable(messages.join(QLatin1Char('\n'))));
    for (const QString& message : messages)
        QVERIFY2(!message.contains(QLatin1String("SECRET")), qPrintable(message));
}

void tst_CommandLineModule::lookupFinishingLaterEmitsThen()
{
    m_gameManager->answer = TestGameManagerModule::Answer::Pending;
    m_module->parseAndHandleCommandLine({ "zkclient://view?game=" + game1 });
    m_module->parseAndHandleCommandLine({ "zkclient://play?game=" + game2 });
    QCOMPARE(m_recorder->signalList, QStringList());
    QCOMPARE(m_gameManager->pending.size(), 2);

    // The signals follow the lookups' order of completion.
    m_gameManager->pending.at(1)->resolve(m_gameManager->gameValue(game2));
    m_gameManager->pending.at(0)->resolve(m_gameManager->gameValue(game1));
    QCOMPARE(m_recorder->signalList, (QStringList { "prepare:" + game2, "view:" + game1 }));
}

void tst_CommandLineModule::rejectedLookup_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("expectedSignal");

    const auto exception = int(TestGameManagerModule::Answer::RejectWithException);
    const auto value = int(TestGameManagerModule::Answer::RejectWithValue);
    const auto noGame = int(TestGameManagerModule::Answer::ResolveWithoutGame);
    const QString internalError = QStringLiteral("exception:Exceptions::InternalError");
    for (const QString& command : QStringList { "view", "uninstall", "start", "play" }) {
        const QString uri = "zkclient://" + command + "?game=" + game1;
        QTest::newRow(qPrintable(command + " rejected with exception")) << uri << exception << "failed";
        QTest::newRow(qPrintable(command + " rejected with value")) << uri << value << "failed";
        QTest::newRow(qPrintable(command + " without game")) << uri << noGame << "failed";
    }
    for (const QString& command : QStringList { "game-login", "download", "install" }) {
        const QString uri = "zkclient://" + command + "?game=" + game1;
        QTest::newRow(qPrintable(command + " rejected with exception")) << uri << exception << internalError;
        QTest::newRow(qPrintable(command + " rejected with value")) << uri << value << "failed";
        QTest::newRow(qPrintable(command + " without game")) << uri << noGame << "failed";
    }
}

void tst_CommandLineModule::rejectedLookup()
{
    QFETCH(QString, uri);
    QFETCH(int, answer);
    QFETCH(QString, expectedSignal);

    m_gameManager->answer = TestGameManagerModule::Answer(answer);
    m_module->parseAndHandleCommandLine({ uri });
    QCOMPARE(m_recorder->signalList, QStringList { expectedSignal });
}

void tst_CommandLineModule::destroyedModuleDropsPendingLookups_data()
{
    QTest::addColumn<bool>("destroyCommandLine");
    QTest::newRow("command-line module goes") << true;
    QTest::newRow("game manager goes") << false;
}

void tst_CommandLineModule::destroyedModuleDropsPendingLookups()
{
    QFETCH(bool, destroyCommandLine);
    m_gameManager->answer = TestGameManagerModule::Answer::Pending;
    const int held = QtPromise::PromiseSitter::instance()->count();
    m_module->parseAndHandleCommandLine({ "zkclient://view?game=" + game1 });
    m_module->parseAndHandleCommandLine({ "zkclient://download?game=" + game1 });
    QVERIFY(QtPromise::PromiseSitter::instance()->count() > held);

    const QList<QtPromise::Deferred::Ptr> pending = m_gameManager->pending;
    const QVariant game = m_gameManager->gameValue(game1);
    if (destroyCommandLine) {
        delete m_module;
        m_module = nullptr;
    } else {
        delete m_gameManager;
        m_gameManager = nullptr;
    }
    QCOMPARE(QtPromise::PromiseSitter::instance()->count(), held);
    for (const auto& deferred : pending)
        deferred->resolve(destroyCommandLine ? game : QVariant());
    QCOMPARE(m_recorder->signalList, QStringList());
}

void tst_CommandLineModule::missingGameManagerIsReported()
{
    delete m_gameManager;
    m_gameManager = nullptr;
    m_module->handleParameters({ { QStringLiteral("uri"), QString("zkclient://view?game=" + game1) } });
    QCOMPARE(m_recorder->signalList, QStringList { "exception:Exceptions::ModuleNotFound" });
    QCOMPARE(m_module->getLastException().toMap().value(QStringLiteral("type")).toString(),
        QStringLiteral("Exceptions::ModuleNotFound"));
}

void tst_CommandLineModule::splashHost_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("acceptsWindows");
    QTest::addColumn<QList<quint64>>("offered");
    QTest::addColumn<bool>("warned");

    QTest::newRow("window") << "zkclient://quit?host=42" << true << QList<quint64> { 42 } << false;
    QTest::newRow("after another item") << "zkclient://quit?a=1&host=7" << true << QList<quint64> { 7 } << false;
    QTest::newRow("no window there") << "zkclient://quit?host=42" << false << QList<quint64> { 42 } << true;
    QTest::newRow("zero") << "zkclient://quit?host=0" << true << QList<quint64>() << true;
    QTest::newRow("digits then letters") << "zkclient://quit?host=12abc" << true << QList<quint64>() << true;
    QTest::newRow("too large") << "zkclient://quit?host=99999999999999999999" << true << QList<quint64>() << true;
    QTest::newRow("other digits") << "zkclient://quit?host=%D9%A1" << true << QList<quint64>() << true;
    QTest::newRow("none") << "zkclient://quit?" << true << QList<quint64>() << true;
}

void tst_CommandLineModule::splashHost()
{
    QFETCH(QString, uri);
    QFETCH(bool, acceptsWindows);
    QFETCH(QList<quint64>, offered);
    QFETCH(bool, warned);

    TestSplashHostLink link;
    link.acceptsWindows = acceptsWindows;
    m_module->setSplashHostLink(&link);
    const int knownLogRecords = LogFile::read().size();
    bool hostKnownAtQuit = false;
    connect(m_module, &ICommandLineModule::quitRequested, this, [&] { hostKnownAtQuit = link.host != 0; });

    m_module->parseAndHandleCommandLine({ uri });
    QCOMPARE(link.offered, offered);
    QCOMPARE(m_recorder->signalList, QStringList { "quit" });
    QCOMPARE(hostKnownAtQuit, !warned);
    QCOMPARE(newLogMessages(knownLogRecords).contains(QStringLiteral("Could not get splash screen handle")), warned);
    m_module->setSplashHostLink(nullptr);
}

void tst_CommandLineModule::hostWindowFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("query") << "zkclient://view?host=123" << quint64(123);
    QTest::newRow("later item") << "zkclient://view?game=x&host=5&region=eu" << quint64(5);
    QTest::newRow("joined arguments") << "/opt/zkclient --hidden-start zkclient://view?host=9 --quit" << quint64(9);
    QTest::newRow("first counts") << "x?host=1&host=2" << quint64(1);
    QTest::newRow("not in a query") << "zkclient://view/host=5" << quint64(0);
    QTest::newRow("other item name") << "zkclient://view?ghost=5" << quint64(0);
    QTest::newRow("sign") << "zkclient://view?host=-5" << quint64(0);
    QTest::newRow("largest") << "x?host=18446744073709551615" << quint64(18446744073709551615ULL);
    QTest::newRow("overflow") << "x?host=18446744073709551616" << quint64(0);
}

void tst_CommandLineModule::hostWindowFromText()
{
    QFETCH(QString, text);
    QFETCH(quint64, expected);
    QCOMPARE(CommandLineModule::hostWindowFromText(text), expected);
}

void tst_CommandLineModule::invokablesBeforeParsing()
{
    QVERIFY(!m_module->hasParameter(QStringLiteral("quit")));
    QCOMPARE(m_recorder->signalList, QStringList { "exception:Exceptions::CLI::ParsingRequired" });
    QCOMPARE(int(m_module->getUriCommand()), -1);
    QVERIFY(!m_module->getParameter(QStringLiteral("environment")).isValid());
    QVERIFY(!m_module->getParameters().isValid());
    QVERIFY(!m_module->hasParameter(QStringLiteral("nonsense")));
    QCOMPARE(m_module->getLastException().toMap().value(QStringLiteral("type")).toString(),
        QStringLiteral("Exceptions::CLI::Parameter::Unknown"));
    QVERIFY(m_module->helpText().contains(QStringLiteral("--hidden-start")));
}

void tst_CommandLineModule::servesItsHandOverService()
{
    // The module's own service, reached by the method names a second start of the client sends.
    JsonRpcServiceProvider provider;
    QVERIFY(provider.addService(m_module->getRpcService()));

    // A handed-over command line is handled inside the request.
    const JsonRpcMessage handOver = provider.processMessage(
        JsonRpcMessage::createRequest("CLI.cliInvoked", QJsonArray { QJsonArray { "zkclient://view?game=" + game1 } }),
        nullptr);
    QCOMPARE(handOver.type(), JsonRpcMessage::Response);
    QCOMPARE(m_recorder->signalList, QStringList { "view:" + game1 });

    // The quit follows only once the request has been answered.
    m_recorder->signalList.clear();
    const JsonRpcMessage quit = provider.processMessage(JsonRpcMessage::createRequest("CLI.quit"), nullptr);
    QCOMPARE(quit.type(), JsonRpcMessage::Response);
    QCOMPARE(m_recorder->signalList, QStringList());
    QTRY_COMPARE(m_recorder->signalList, QStringList { "quit" });
}

void tst_CommandLineModule::processCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("storedArguments");
    QTest::addColumn<bool>("hiddenStart");
    QTest::addColumn<int>("uriCommand");
    QTest::addColumn<QStringList>("signalList");
    QTest::addColumn<QStringList>("printOrQuit");

    QTest::newRow("nothing") << QStringList() << QStringList() << false << -1 << QStringList { "ui" } << QStringList();
    QTest::newRow("unknown option") << QStringList { "--hidden-start", "--nonsense" } << QStringList() << false << -1
                                    << QStringList { "ui" } << QStringList();
    QTest::newRow("no url") << QStringList { "--hidden-start", "not a url" } << QStringList { "--hidden-start" } << true
                            << -1 << QStringList { "ui" } << QStringList();
    QTest::newRow("uri without query") << QStringList { "zkclient://quit", "-hidden-start" }
                                       << QStringList { "-hidden-start" } << true << -1 << QStringList { "ui" }
                                       << QStringList();
    QTest::newRow("uri split over arguments") << QStringList { "-hidden-start", "a", "b" } << QStringList() << false
                                              << -1 << QStringList { "ui" } << QStringList();
    QTest::newRow("quit uri") << QStringList { "zkclient://quit?" } << QStringList { "zkclient://quit?" } << false << 8
                              << QStringList { "quit" } << QStringList();
    QTest::newRow("unknown command") << QStringList { "zkclient://nonsense?" } << QStringList { "zkclient://nonsense?" }
                                     << false << -1 << QStringList { "failed" } << QStringList();
    QTest::newRow("help") << QStringList { "-h" } << QStringList { "-h" } << false << -1 << QStringList { "ui" }
                          << QStringList { "help" };
    QTest::newRow("windows help") << QStringList { "/?" } << QStringList { "/?" } << false << -1 << QStringList { "ui" }
                                  << QStringList { "help" };
    QTest::newRow("version") << QStringList { "--version" } << QStringList { "--version" } << false << -1
                             << QStringList { "ui" } << QStringList { "version" };
    QTest::newRow("quit option") << QStringList { "/quit" } << QStringList { "/quit" } << false << -1
                                 << QStringList { "ui" } << QStringList { "quit" };
}

void tst_CommandLineModule::processCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, storedArguments);
    QFETCH(bool, hiddenStart);
    QFETCH(int, uriCommand);
    QFETCH(QStringList, signalList);
    QFETCH(QStringList, printOrQuit);

    // The process's own command line: a child process started with these arguments reports what its module
    // made of them.
    const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/commandLineChild");
    const ChildProcess::Result process = ChildProcess::runProgram(child, arguments);
    QVERIFY2(process.succeeded(), process.report().constData());
    const QJsonObject report = QJsonDocument::fromJson(process.standardOutput).object();
    QVERIFY2(!report.isEmpty(), process.report().constData());

    const QStringList stored = report.value(QStringLiteral("arguments")).toVariant().toStringList();
    QCOMPARE(stored.value(0), child);
    QCOMPARE(stored.mid(1), storedArguments);
    QCOMPARE(report.value(QStringLiteral("hiddenStart")).toBool(), hiddenStart);
    QCOMPARE(report.value(QStringLiteral("uriCommand")).toInt(), uriCommand);
    QCOMPARE(report.value(QStringLiteral("signals")).toVariant().toStringList(), signalList);
    QCOMPARE(report.value(QStringLiteral("printOrQuit")).toVariant().toStringList(), printOrQuit);
    QVERIFY(report.value(QStringLiteral("secondParseChangedNothing")).toBool());
    // A hand-over that sets hidden-start asks for the user interface and leaves the answer unchanged.
    QCOMPARE(report.value(QStringLiteral("handOverSignals")).toVariant().toStringList(), QStringList { "ui" });
    QCOMPARE(report.value(QStringLiteral("hiddenStartAfterHandOver")).toBool(), hiddenStart);
}

void tst_CommandLineModule::parameterExceptions()
{
    const Exceptions::Parameter::Invalid invalid(QStringLiteral("Invalid command line parameter."),
        nullptr,
        ZK_SITE,
        QStringLiteral("game"),
        QStringLiteral("abc"));
    const QVariantMap map = invalid.toVariantMap();
    QCOMPARE(map.value(QStringLiteral("parameter")), QVariant(QStringLiteral("game")));
    QCOMPARE(map.value(QStringLiteral("value")), QVariant(QStringLiteral("abc")));
    QCOMPARE(map.value(QStringLiteral("type")), QVariant(QStringLiteral("Exceptions::Parameter::Invalid")));
    const QStringList lines = invalid.details().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("value: abc"));
    QCOMPARE(lines.value(1), QStringLiteral("parameter: game"));

    const Exceptions::Parameter::Missing missing(
        QStringLiteral("Missing required parameter 'game' for command install"),
        nullptr,
        ZK_SITE,
        QStringLiteral("game"));
    QVERIFY(missing.inherits(Exceptions::Parameter::staticMetaObject));
    QVERIFY(!missing.toVariantMap().contains(QStringLiteral("value")));
    QVERIFY(missing.details().startsWith(QStringLiteral("parameter: game\n")));

    std::unique_ptr<Exception> copy(Exception::fromVariant(invalid.toVariant()));
    QVERIFY(copy);
    QCOMPARE(static_cast<Exceptions::Parameter::Invalid*>(copy.get())->value(), QStringLiteral("abc"));
}

QTEST_GUILESS_MAIN(tst_CommandLineModule)
#include "tst_CommandLineModule.moc"
