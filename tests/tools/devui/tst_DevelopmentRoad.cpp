// A player's whole road through the real client: the signed client program with the development page as its
// front end, the real root launcher service, the development platform with nginx serving the builds' files and
// the browser on a real X display, in a desktop session of the test's own (a session bus with a notification
// service and a tray). The test drives the page through the platform's scenario file (one step at a time, see
// tools/devui/page/devui.js) and reads what the page reports from the client's log; the client's own dialogs and
// the tray it drives as a player and a desktop would (xdotool, the tray's bus protocol). A screenshot of the
// display is saved after each step, beside the test's output.
//
// The client reaches the platform only where this build's Dev environment lies on the loopback, as tools/build.sh
// configures the build; other builds skip.

#include "service/localServiceServer/processService/ProgramStaging.h"
#include "shared/constants/Constants.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/SignatureCheck.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestPolkit.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSessionBus.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

#include <csignal>

#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;
constexpr int stepTimeoutMs = 120000;
const QString firstGame = QStringLiteral("sample-game");
const QString firstGameId = QStringLiteral("5d1b7a40-2c3e-4f6a-9b8d-0e1f2a3b4c5d");
// The game states as the page reports them, "<operation> <status>" (an installed game is up to date).
const QString downloading = QStringLiteral("Download Running");
const QString installing = QStringLiteral("Install Running");
const QString upToDate = QStringLiteral("None Complete");

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The client's log for a user whose data folder (XDG_DATA_HOME) is that.
QString clientLogPath(const QString& dataFolder)
{
    return dataFolder + "/Zerkanhq/" + Constants::applicationName + "/zkclient.log";
}

// The client's settings file for a user whose configuration folder (XDG_CONFIG_HOME) is that, with the page's
// console reaching the client's log at every level.
bool writeClientSettings(const QString& configurationFolder)
{
    QSettings settings(configurationFolder + "/Zerkanhq/" + Constants::applicationName + ".ini", QSettings::IniFormat);
    settings.setValue("MainApp/LogThreshold", "TRACE");
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The port of a loopback origin of this build ("http://127.0.0.1:<port>"), or 0.
quint16 loopbackPort(const QString& origin)
{
    const QUrl url(origin);
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") && url.port() > 0
        ? quint16(url.port())
        : quint16(0);
}

// Asks the platform to stop its files' server for that long; true once it has stopped.
bool beginContentOutage(int seconds)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral(ZK_API_ORIGIN_DEV "/dev/content/outage")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply
        = network.post(request, QJsonDocument(QJsonObject { { QStringLiteral("seconds"), seconds } }).toJson());
    const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000);
    const bool stopped = answered && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    delete reply;
    return stopped;
}

// The desktop's tray as the StatusNotifierItem protocol has it: a watcher on the session bus with which the
// client's tray icon registers; the icon and its menu are then the client's own objects on the bus.
class TrayWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        m_items.append(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) { }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

struct MenuEntry
{
    int id = 0;
    QString label;
    bool enabled = true;
};

// The entries of a menu layout ((ia{sv}av), each child a variant of the same), depth first.
void collectMenu(const QDBusArgument& argument, QList<MenuEntry>& entries)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    if (id != 0)
        entries.append({ id,
            properties.value(QStringLiteral("label")).toString(),
            properties.value(QStringLiteral("enabled"), true).toBool() });
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        collectMenu(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
}

// Runs a program to its end and gives its exit code (-1 when it crashed or did not end in time, and then it is
// killed). The test's event loop runs meanwhile: the client, which a program may start, asks the test's tray on
// the bus as it starts.
int runProgram(
    const QString& program, const QStringList& arguments, QByteArray* output = nullptr, int timeoutMs = startTimeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The processes below the process that run in a seccomp filter, as the browser engine's sandbox puts its
// renderers (the engine without its sandbox puts none).
QList<qint64> sandboxedProcessesBelow(qint64 processId)
{
    QList<qint64> sandboxed;
    QList<qint64> below = ProcessTable::childProcessIds(processId);
    while (!below.isEmpty()) {
        const qint64 process = below.takeFirst();
        below << ProcessTable::childProcessIds(process);
        const QRegularExpressionMatch mode
            = QRegularExpression(QStringLiteral("^Seccomp:\\s*(\\d+)$"), QRegularExpression::MultilineOption)
                  .match(readText(QStringLiteral("/proc/%1/status").arg(process)));
        if (mode.hasMatch() && mode.captured(1) == QLatin1String("2"))
            sandboxed << process;
    }
    return sandboxed;
}

// The running processes of the user whose program is the second game's (its start script goes on as "sleep
// 3600") and whose folder lies below the folder.
QList<qint64> runningSecondGames(qint64 userId, const QString& folder)
{
    QList<qint64> games;
    for (const qint64 process : ProcessTable::processIds()) {
        if (ProcessTable::userId(process) == userId
            && ProcessTable::arguments(process) == QStringList { QStringLiteral("sleep"), QStringLiteral("3600") }
            && QFileInfo(QStringLiteral("/proc/%1/cwd").arg(process)).symLinkTarget().startsWith(folder + '/'))
            games << process;
    }
    return games;
}

// Whether the client's main window is on the screen: the window that bears the development page's title.
bool mainWindowVisible()
{
    return runProgram(QStringLiteral("xdotool"), { "search", "--onlyvisible", "--name", "^Zerkan Client$" }) == 0;
}

}

class tst_DevelopmentRoad : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void logsInAndShowsTheCatalogue();
    void finishesAnInstallAfterTheClientIsKilled();
    void installsUpdatesRepairsAndUninstalls();
    void keepsAnIntactGamePlayableWhenAVerifyFails();
    void installRidesOutAContentServerOutage();
    void traysNotificationsAShortcutAndTheQuitCheck();
    // Last: it ends the root's service and platform and starts its own.
    void walksTheRoadAsAnOrdinaryUserWithTheSandboxOn();

private:
    // The client's tray menu after the tray asked it to show; empty when it cannot be read.
    QList<MenuEntry> trayMenu();
    // Clicks the tray menu's entry of that label, as the desktop's tray does.
    bool clickTrayEntry(const QString& label);
    bool activateTrayIcon();
    // The first game as the player: a full repair that the client's kill cut short goes on at the next start, and a
    // live build that went back leaves exactly that build, which uninstalls and installs again.
    void repairsAfterAKillAndRollsBack(const QString& ownPlace);
    // Asks the client to quit while the first game runs: it refuses and says why on the page; then the game ends.
    void refusesToQuitWhileTheGameRuns(const std::function<bool()>& askToQuit, const QString& tag);
    // The bus name of the running client's tray icon; empty while it has none.
    QString trayItem() const;
    bool trayCall(const QString& path,
        const QString& interface,
        const QString& method,
        const QVariantList& arguments,
        QDBusMessage* reply = nullptr);
    // Starts the platform (m_platformProgram with m_platformEnvironment) on the build's ports, serving m_content,
    // and waits until it serves; with an administrator prerequisite, m_prerequisiteRecord is its record file.
    bool startPlatform();
    // Starts the client (m_program, as m_clientWrapper has it, with m_clientEnvironment) and waits until its
    // page runs the scenario.
    bool startClient();
    bool startClientProcess();
    void stopPlatform();
    // The signed client with what ships beside it (its translations, helpers and the development page) in the
    // folder, every file of it readable and runnable by everybody; the program, or empty when it cannot be placed.
    QString placeClient(const QString& folder) const;
    // Offers the page its next step and waits for its report; the report's detail, or a failure with the log.
    // whileRunning, when given, runs once the step is offered (for what the step waits on, such as a dialog of
    // the client's own that holds the page until it is answered); its failure fails the step.
    QString runStep(QJsonObject step, const QString& screenshot, const std::function<bool()>& whileRunning = {});
    // Offers the step to the page, which runs it once the platform no longer answers: the test stops the platform
    // when the page waits for that. The platform is started again for the next step.
    QString runStepWithThePlatformStopped(QJsonObject step, const QString& screenshot);
    void saveScreenshot(const QString& name);
    // Answers the client's own dialog whose window title begins with the text, with the keys (xdotool's names),
    // as a player would.
    bool answerDialog(const QString& title, const QStringList& keys);
    QString clientLogPath() const { return ::clientLogPath(m_clientEnvironment.value("XDG_DATA_HOME")); }
    QString logTail() const { return readText(clientLogPath()).right(4000); }
    // The client installs below the player's home or the machine's game folder only.
    QString gameFolder() const { return StatePaths::machineGameFolder(); }

    TestSessionBus m_bus;
    TrayWatcher m_tray;
    QTemporaryDir m_root;
    // Signs as the publisher, issued by "ca", which the service trusts.
    const TestSigning m_signing { m_root.path() };
    // The machine-wide side of the root's road (the player's has one of its own).
    const QString m_systemRoot = StatePaths::systemRoot();
    TestPolkit m_polkit;
    QString m_program;
    QStringList m_clientWrapper;
    QProcessEnvironment m_clientEnvironment = QProcessEnvironment::systemEnvironment();
    QString m_environmentFile;
    QString m_platformProgram = QStringLiteral(ZK_DEV_PLATFORM);
    QProcessEnvironment m_platformEnvironment = QProcessEnvironment::systemEnvironment();
    QString m_content;
    // The first game's program instead of the platform's start script, when not empty.
    QString m_gameProgram;
    QString m_prerequisiteRecord;
    QString m_scenario;
    QString m_gameOutput;
    QString m_gameRuns;
    QString m_screenshots;
    std::unique_ptr<QProcess> m_platform;
    std::unique_ptr<QProcess> m_client;
    int m_step = 0;
    int m_screenshot = 0;
};

void tst_DevelopmentRoad::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The client's desktop session: its own bus with a notification service and a tray.
    const QString busError = m_bus.start();
    if (!busError.isEmpty())
        QSKIP(qPrintable(busError));
    QCOMPARE(m_bus.startNotificationService(), QString());
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"),
        &m_tray,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties));
    QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    if (::geteuid() != 0)
        QSKIP("The client needs the launcher service, which only root installs and runs");
    if (NginxServer::program().isEmpty())
        QSKIP("nginx is not installed; it serves the builds' files on this road");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed; it answers the client's own dialogs on this road");
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("The road needs an X display (the test runs under Xvfb)");
    if (loopbackPort(QStringLiteral(ZK_API_ORIGIN_DEV)) == 0 || loopbackPort(QStringLiteral(ZK_PATCH_ORIGIN_B)) == 0
        || QUrl(QStringLiteral(ZK_STORAGE_ORIGIN_C)).port() != loopbackPort(QStringLiteral(ZK_API_ORIGIN_DEV)))
        QSKIP("This build's Dev environment does not lie on the loopback (configure the build as tools/run.sh "
              "does to run the road)");
    const QByteArray selectingDev = QByteArrayLiteral("Zerkanhq environment Dev");
    if (QCryptographicHash::hash(selectingDev, QCryptographicHash::Sha1).toHex() != ZK_SWITCH_DIGEST_DEV)
        QSKIP("This build selects Dev with a switch file of its own");

    m_screenshots = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/tests/screenshots/tst_DevelopmentRoad";
    QDir(m_screenshots).removeRecursively();
    QVERIFY(QDir().mkpath(m_screenshots));

    QVERIFY(m_signing.makeTrustedPublisher());

    m_program = placeClient(m_root.filePath("client"));
    QVERIFY(!m_program.isEmpty());
    m_environmentFile = m_root.filePath("environment.txt");
    // The engine keeps its sandbox for users other than root.
    m_clientEnvironment = QProcessEnvironment::systemEnvironment();
    m_clientEnvironment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");

    const QString service = m_root.filePath("service/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), service));
    QVERIFY(m_signing.signAsPublisher(service));
    const TestServiceProgram::Run installed = TestServiceProgram::run(service, { "-install" });
    QVERIFY2(installed.exitCode == 0, installed.errors.constData());
    QVERIFY(writeClientSettings(qEnvironmentVariable("XDG_CONFIG_HOME")));

    // The first game is a small game that loads the game library, asks for its account and an authorisation
    // code, and runs until the test lets it end. The client serves only programs in the game's folder, so the
    // game's program goes there first, as an installed game's would be.
    m_gameOutput = m_root.filePath("game-output.txt");
    m_gameRuns = m_root.filePath("game-runs");
    QFile game(m_root.filePath("game.sh"));
    QVERIFY(game.open(QIODevice::WriteOnly));
    game.write(
        QStringLiteral("#!/bin/sh\n"
                       "program=\"$(dirname \"$0\")/game-program\"\n"
                       "cp '%2' \"$program\" || exit 1\n"
                       "{ printf 'init\\nquery accountName\\nquery authorizationCode\\n'\n"
                       "  while [ -e '%1' ]; do sleep 0.2; done\n"
                       "  printf 'shutdown\\n'; } | \"$program\" '%3' >'%4' 2>&1\n"
                       "rm -f \"$program\"\n")
            .arg(m_gameRuns, QStringLiteral(ZK_CLIENTAPI_GAME64), QStringLiteral(ZK_CLIENTAPI_LIBRARY64), m_gameOutput)
            .toUtf8());
    game.close();

    // The folder for games, in which the client makes one for each game.
    QVERIFY(QDir().mkpath(gameFolder()));
    m_scenario = m_root.filePath("step.json");
    m_content = m_root.filePath("content");
    m_gameProgram = m_root.filePath("game.sh");
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    QVERIFY2(startClient(), qPrintable(logTail()));
}

void tst_DevelopmentRoad::cleanupTestCase()
{
    // The clients' and services' logs go with the screenshots, for whoever looks into a failed run; the player's
    // with a name of their own.
    const QString rootsLog = ::clientLogPath(qEnvironmentVariable("XDG_DATA_HOME"));
    QList<QPair<QString, QString>> logs { { rootsLog + ".killed", QString() }, { rootsLog, QString() } };
    if (clientLogPath() != rootsLog)
        logs.append({ clientLogPath(), QStringLiteral("player-") });
    QStringList systemRoots { m_systemRoot };
    if (StatePaths::systemRoot() != m_systemRoot)
        systemRoots << StatePaths::systemRoot();
    for (const QString& systemRoot : qAsConst(systemRoots)) {
        const QString prefix = systemRoot == m_systemRoot ? QString() : QStringLiteral("player-");
        for (QDirIterator service(systemRoot, { "zkservice*.log" }, QDir::Files, QDirIterator::Subdirectories);
             service.hasNext();)
            logs.append({ service.next(), prefix });
    }
    for (const auto& [log, prefix] : qAsConst(logs)) {
        if (!m_screenshots.isEmpty() && QFileInfo::exists(log))
            QFile::copy(log, m_screenshots + '/' + prefix + QFileInfo(log).fileName());
    }
    if (m_client && m_client->state() != QProcess::NotRunning) {
        m_client->kill();
        m_client->waitForFinished(10000);
    }
    // A game of the player's that a failed run left.
    for (const qint64 game : runningSecondGames(UnprivilegedUser::userId(), gameFolder()))
        ::kill(pid_t(game), SIGTERM);
    stopPlatform();
    TestServiceProgram::killRunning();
}

bool tst_DevelopmentRoad::startPlatform()
{
    m_platform = std::make_unique<QProcess>();
    m_platform->setProcessEnvironment(m_platformEnvironment);
    QStringList arguments { "--content",
        m_content,
        "--content-port",
        QString::number(loopbackPort(QStringLiteral(ZK_PATCH_ORIGIN_B))),
        "--scenario",
        m_scenario };
    if (!m_gameProgram.isEmpty())
        arguments << "--game-program" << m_gameProgram;
    m_platform->start(m_platformProgram, arguments << QString::number(loopbackPort(QStringLiteral(ZK_API_ORIGIN_DEV))));
    QByteArray output;
    // The first start writes the builds' files and deltas.
    const bool ready = QTest::qWaitFor(
                           [&] {
                               output += m_platform->readAllStandardOutput();
                               return output.contains("\nready ") || m_platform->state() == QProcess::NotRunning;
                           },
                           startTimeoutMs)
        && m_platform->state() == QProcess::Running && output.contains("content http://127.0.0.1")
        && output.contains(" nginx\n");
    const QRegularExpressionMatch record
        = QRegularExpression(QStringLiteral("^prerequisite (.+)$"), QRegularExpression::MultilineOption)
              .match(QString::fromLocal8Bit(output));
    m_prerequisiteRecord = record.hasMatch() ? record.captured(1) : QString();
    return ready;
}

// The platform's nginx outlives a platform that is stopped by a signal, and would answer the next run on the
// same port from a content folder that is gone: it goes with the platform.
void tst_DevelopmentRoad::stopPlatform()
{
    if (!m_platform || m_platform->state() == QProcess::NotRunning)
        return;
    QList<QPair<qint64, quint64>> children;
    for (const qint64 child : ProcessTable::childProcessIds(m_platform->processId()))
        children.append({ child, ProcessTable::startTime(child) });
    m_platform->terminate();
    if (!m_platform->waitForFinished(10000)) {
        m_platform->kill();
        m_platform->waitForFinished(10000);
    }
    for (const auto& [child, started] : children) {
        if (ProcessTable::isRunning(child, started))
            ::kill(pid_t(child), SIGTERM);
    }
}

QString tst_DevelopmentRoad::placeClient(const QString& folder) const
{
    const QString built = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/bin/zkclient";
    const QString builtFolder = QFileInfo(built).absolutePath();
    const QString program = UnprivilegedUser::placeForOthers(built, folder);
    if (program.isEmpty() || !m_signing.signAsPublisher(program)
        || !QFile::setPermissions(SignatureCheck::signatureFilePath(program),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return QString();
    QStringList shipped { builtFolder + "/LumetWebHelper", builtFolder + "/zkHelper" };
    const QDir translations(builtFolder + "/translations");
    for (const QString& catalogue : translations.entryList({ "*.qm" }, QDir::Files))
        shipped << translations.filePath(catalogue);
    shipped << QStringLiteral(ZK_DEVUI_PACKAGE);
    for (const QString& file : qAsConst(shipped)) {
        const QString kind = QFileInfo(file).suffix();
        const QString into = kind == "qm" ? folder + "/translations" : kind == "pak" ? folder + "/resources" : folder;
        if (UnprivilegedUser::placeForOthers(file, into).isEmpty())
            return QString();
    }
    return program;
}

bool tst_DevelopmentRoad::startClientProcess()
{
    QFile file(m_environmentFile);
    if (!file.open(QIODevice::WriteOnly) || file.write("Zerkanhq environment Dev\n") < 0)
        return false;
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
        return false;

    m_client = std::make_unique<QProcess>();
    m_client->setStandardErrorFile(QProcess::nullDevice());
    m_client->setProcessEnvironment(m_clientEnvironment);
    // A player's client starts in the player's home, which the player may enter.
    if (!m_clientWrapper.isEmpty())
        m_client->setWorkingDirectory(m_clientEnvironment.value("HOME"));
    const QStringList command = m_clientWrapper + QStringList { m_program, "--environment", m_environmentFile };
    m_client->start(command.first(), command.mid(1));
    return m_client->waitForStarted(10000);
}

bool tst_DevelopmentRoad::startClient()
{
    return startClientProcess()
        && QTest::qWaitFor(
            [this] {
                return readText(clientLogPath()).contains("devui scenario started")
                    || m_client->state() == QProcess::NotRunning;
            },
            startTimeoutMs)
        && m_client->state() == QProcess::Running;
}

QString tst_DevelopmentRoad::runStep(
    QJsonObject step, const QString& screenshot, const std::function<bool()>& whileRunning)
{
    const QString id = QString::number(++m_step);
    step.insert(QStringLiteral("step"), id);
    step.insert(QStringLiteral("timeoutMs"), stepTimeoutMs);
    const QString kind = step.value(QStringLiteral("do")).toString();
    QSaveFile file(m_scenario);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(step).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        QTest::qFail("Cannot write the scenario file", __FILE__, __LINE__);
        return QString();
    }
    if (whileRunning && !whileRunning()) {
        QFile::remove(m_scenario);
        QTest::qFail(
            qPrintable(QStringLiteral("What step %1 (%2) waits on did not happen").arg(id, kind)), __FILE__, __LINE__);
        return QString();
    }
    const QString done = QStringLiteral("devui step %1 %2 done: ").arg(id, kind);
    const QString failed = QStringLiteral("devui step %1 %2 failed: ").arg(id, kind);
    // A step that never ends shows in the log below.
    (void)QTest::qWaitFor(
        [&] {
            const QString log = readText(clientLogPath());
            return log.contains(done) || log.contains(failed) || m_client->state() == QProcess::NotRunning;
        },
        stepTimeoutMs + startTimeoutMs);
    // Nothing more to run until the next step.
    QFile::remove(m_scenario);
    saveScreenshot(screenshot);
    const QString log = readText(clientLogPath());
    const int at = log.indexOf(done);
    if (at < 0) {
        QTest::qFail(qPrintable(QStringLiteral("Step %1 (%2) did not succeed; the client's log ends:\n%3")
                                    .arg(id, QString::fromUtf8(QJsonDocument(step).toJson()), logTail())),
            __FILE__,
            __LINE__);
        return QString();
    }
    const int start = at + done.size();
    return log.mid(start, log.indexOf(QLatin1Char('\n'), start) - start);
}

void tst_DevelopmentRoad::saveScreenshot(const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path
        = QStringLiteral("%1/%2-%3.png").arg(m_screenshots).arg(++m_screenshot, 2, 10, QChar('0')).arg(name);
    if (!screen || !screen->grabWindow(0).save(path))
        qWarning("No screenshot %s", qPrintable(path));
}

void tst_DevelopmentRoad::refusesToQuitWhileTheGameRuns(const std::function<bool()>& askToQuit, const QString& tag)
{
    QVERIFY(askToQuit());
    QCOMPARE(runStep({ { "do", "dialog" }, { "title", "The client cannot quit" } }, "quit-denied" + tag),
        QStringLiteral("The client cannot quit: A game is running."));
    QCOMPARE(m_client->state(), QProcess::Running);
    QVERIFY(QFile::remove(m_gameRuns));
    runStep({ { "do", "running" }, { "game", firstGame }, { "running", false } }, "game-ended" + tag);
}

bool tst_DevelopmentRoad::answerDialog(const QString& title, const QStringList& keys)
{
    QByteArray found;
    if (runProgram(QStringLiteral("xdotool"),
            { "search", "--sync", "--onlyvisible", "--name", '^' + QRegularExpression::escape(title) },
            &found,
            stepTimeoutMs)
        != 0)
        return false;
    const QString window = QString::fromLatin1(found).section(QLatin1Char('\n'), 0, 0);
    saveScreenshot(QStringLiteral("dialog"));
    return runProgram(QStringLiteral("xdotool"), QStringList { "windowfocus", "--sync", window, "key" } + keys) == 0;
}

void tst_DevelopmentRoad::logsInAndShowsTheCatalogue()
{
    saveScreenshot(QStringLiteral("login"));
    const QString catalogue = runStep({ { "do", "login" }, { "email", "player@zerkan.example" } }, "catalogue");
    QVERIFY2(catalogue.contains(firstGame + "@") && catalogue.contains("second-sample@"), qPrintable(catalogue));
    QVERIFY(!QTest::currentTestFailed());
    // The page is the reference page of the client's objects: it uses every method and signal they offer.
    QCOMPARE(runStep({ { "do", "interface" } }, "interface"), QString());
    QCOMPARE(runStep({ { "do", "settings" }, { "installFolder", gameFolder() } }, "settings"), gameFolder());
}

void tst_DevelopmentRoad::finishesAnInstallAfterTheClientIsKilled()
{
    const QString game = QStringLiteral("second-sample");
    // Slow enough to be caught in the middle of its largest file.
    runStep({ { "do", "settings" }, { "bandwidth", 8 } }, "bandwidth-limited");
    runStep(
        { { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", downloading } }, "downloading");
    QVERIFY(!QTest::currentTestFailed());

    // Killed in the middle of the download of its largest file (a smaller one may start and end within a tick); the
    // part of it that arrived stays. The next start continues the interrupted installation once the player logs in,
    // from where the file ended.
    const auto partialBytes = [this] {
        QDirIterator partial(gameFolder(), { "world.dat.zkpartial" }, QDir::Files, QDirIterator::Subdirectories);
        return partial.hasNext() ? QFileInfo(partial.next()).size() : qint64(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(partialBytes() > 0, stepTimeoutMs);
    m_client->kill();
    QVERIFY(m_client->waitForFinished(10000));
    QVERIFY(partialBytes() > 0);
    QFile::rename(clientLogPath(), clientLogPath() + ".killed");
    QVERIFY2(startClient(), qPrintable(logTail()));
    saveScreenshot(QStringLiteral("restarted"));
    runStep({ { "do", "login" } }, "logged-in-again");
    runStep({ { "do", "state" }, { "game", game }, { "state", upToDate } }, "installed-after-restart");
    QVERIFY(!QTest::currentTestFailed());
    const QRegularExpressionMatch resumed
        = QRegularExpression(QStringLiteral("Resuming the download of \\S.* from byte (\\d+)"))
              .match(readText(clientLogPath()));
    QVERIFY2(resumed.hasMatch() && resumed.captured(1).toLongLong() > 0, qPrintable(logTail()));
    // The page's settings died with the client.
    runStep({ { "do", "settings" }, { "installFolder", gameFolder() }, { "bandwidth", 0 } }, "bandwidth-unlimited");

    // The installed file is the platform's, whole.
    QDirIterator served(m_root.filePath("content"), { "world.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QDirIterator installed(gameFolder(), { "world.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(served.hasNext() && installed.hasNext());
    QFile original(served.next());
    QFile copy(installed.next());
    QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
}

void tst_DevelopmentRoad::installsUpdatesRepairsAndUninstalls()
{
    const QString uninstallKey = Constants::uninstallRegistryPathLocalMachine + '{' + firstGameId + '}';
    const auto stateReports = [this] {
        QStringList states;
        const QRegularExpression report(QStringLiteral("devui game %1 (\\S+ \\S+)").arg(firstGame));
        for (auto match = report.globalMatch(readText(clientLogPath())); match.hasNext();)
            states << match.next().captured(1);
        return states;
    };

    // Install: the download, then the installation, then the game is up to date and written down.
    runStep({ { "do", "click" }, { "id", "install-" + firstGame }, { "game", firstGame }, { "until", upToDate } },
        "installed");
    QVERIFY(!QTest::currentTestFailed());
    const QStringList states = stateReports();
    const int downloadAt = states.indexOf(downloading);
    const int installAt = states.indexOf(installing);
    QVERIFY2(downloadAt >= 0 && downloadAt < installAt && installAt < states.lastIndexOf(upToDate),
        qPrintable(states.join(", ")));
    QTRY_VERIFY2_WITH_TIMEOUT(RegistryStore().keyExists(uninstallKey), qPrintable(uninstallKey), stepTimeoutMs);
    QDirIterator files(gameFolder(), { "level1.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QString level = files.next();
    const QByteArray firstBuild = readText(level).toLatin1();

    // The install's desktop shortcut starts the client through its URI, which the running client takes: the page
    // shows the game.
    const QString shortcut
        = QDir::home().filePath("Desktop/" + Constants::clientExecutableName + '-' + firstGameId + ".desktop");
    const QRegularExpression exec(QStringLiteral("^Exec=\\S+ \"?([^\"\\s]+)\"?$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch target = exec.match(readText(shortcut));
    QVERIFY2(target.hasMatch(), qPrintable(readText(shortcut)));
    QCOMPARE(runProgram(m_program, { target.captured(1) }), 0);
    runStep({ { "do", "requested" }, { "game", firstGame } }, "shortcut-start");
    QVERIFY(!QTest::currentTestFailed());

    // A newer build appears. The client learns of it when the player starts the game (or at its periodic check)
    // and updates the game by deltas before it can be played.
    runStep({ { "do", "click" }, { "id", "publish-" + firstGame } }, "newer-build");
    runStep(
        { { "do", "click" }, { "id", "play-" + firstGame }, { "game", firstGame }, { "until", upToDate } }, "updated");
    QVERIFY(!QTest::currentTestFailed());
    const QString updateLog = readText(clientLogPath());
    QVERIFY2(updateLog.contains(".xdelta"), qPrintable(logTail()));
    // The start that found the newer build is refused while the game updates; the page shows that as the update
    // it is, never as a failed start.
    QVERIFY2(!updateLog.contains("devui dialog The game could not be started"), qPrintable(logTail()));
    if (updateLog.contains("Cannot start game: GameNotUpToDate"))
        QVERIFY2(updateLog.contains("devui start " + firstGame + " waits for its update"), qPrintable(logTail()));
    QFile updated(level);
    QVERIFY(updated.open(QIODevice::ReadOnly));
    const QByteArray secondBuild = updated.readAll();
    updated.close();
    QVERIFY(secondBuild != firstBuild);

    // Play: the game loads the game library, which claims its session and answers with the player's account and
    // an authorisation code.
    {
        QFile runs(m_gameRuns);
        QVERIFY(runs.open(QIODevice::WriteOnly));
    }
    runStep({ { "do", "click" }, { "id", "play-" + firstGame } }, "play-requested");
    runStep({ { "do", "running" }, { "game", firstGame }, { "running", true } }, "playing");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY2_WITH_TIMEOUT(
        readText(m_gameOutput).contains("authorizationCode "), qPrintable(readText(m_gameOutput)), stepTimeoutMs);
    const QString answers = readText(m_gameOutput);
    QVERIFY2(answers.startsWith("init 1\n"), qPrintable(answers));
    QVERIFY2(QRegularExpression("\naccountName \\d+ player\n").match(answers).hasMatch(), qPrintable(answers));
    QVERIFY2(QRegularExpression("\nauthorizationCode [1-9]\\d* \\S+").match(answers).hasMatch(), qPrintable(answers));

    // While the game runs the client refuses to quit.
    refusesToQuitWhileTheGameRuns([this] { return runProgram(m_program, { "--quit" }) == 0; }, QString());
    QVERIFY(!QTest::currentTestFailed());

    // Verify finds a damaged file, and the repair mends it.
    {
        QFile file(level);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write("damage") == 6);
    }
    runStep({ { "do", "click" }, { "id", "full-repair-" + firstGame }, { "game", firstGame }, { "until", upToDate } },
        "repaired");
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(updated.open(QIODevice::ReadOnly));
    QCOMPARE(updated.readAll(), secondBuild);
    updated.close();

    // Uninstall: the files and the records go, and the game can be installed again.
    // The client asks the player first ("Yes" has the focus); the page waits for the answer.
    runStep({ { "do", "click" }, { "id", "uninstall-" + firstGame } }, "uninstall-confirmed", [this] {
        return answerDialog(QStringLiteral("Uninstall game"), { "space" });
    });
    runStep({ { "do", "enabled" }, { "id", "install-" + firstGame } }, "uninstalled");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(level), stepTimeoutMs);
    QVERIFY(!RegistryStore().keyExists(uninstallKey));
}

QString tst_DevelopmentRoad::runStepWithThePlatformStopped(QJsonObject step, const QString& screenshot)
{
    step.insert(QStringLiteral("whenPlatformStopped"), true);
    const QString waits = QStringLiteral("devui step %1 %2 waits for the platform to stop")
                              .arg(m_step + 1)
                              .arg(step.value(QStringLiteral("do")).toString());
    return runStep(step, screenshot, [this, waits] {
        if (!QTest::qWaitFor([&] { return readText(clientLogPath()).contains(waits); }, stepTimeoutMs))
            return false;
        stopPlatform();
        return true;
    });
}

// A verify that cannot reach the platform changes nothing: the page shows why it failed, the game goes back to
// being up to date, and the player plays it, offline too, and after the client's restart.
void tst_DevelopmentRoad::keepsAnIntactGamePlayableWhenAVerifyFails()
{
    const QString game = QStringLiteral("second-sample");
    const int logStart = readText(clientLogPath()).size();
    // The states the page reported for the game since the test function began, "<operation> <status>".
    const auto states = [this, game, logStart] {
        QStringList reported;
        const QRegularExpression report(QStringLiteral("devui game %1 (\\S+ \\S+)").arg(game));
        for (auto match = report.globalMatch(readText(clientLogPath()).mid(logStart)); match.hasNext();)
            reported << match.next().captured(1);
        return reported;
    };
    const auto playAndEnd = [this](const std::function<void()>& play) {
        play();
        QTRY_COMPARE_WITH_TIMEOUT(runningSecondGames(0, gameFolder()).size(), 1, stepTimeoutMs);
        QCOMPARE(::kill(pid_t(runningSecondGames(0, gameFolder()).constFirst()), SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(runningSecondGames(0, gameFolder()).size(), 0, stepTimeoutMs);
    };
    runStep({ { "do", "state" }, { "game", game }, { "state", upToDate } }, "intact-before-verify");
    QVERIFY(!QTest::currentTestFailed());

    runStepWithThePlatformStopped({ { "do", "click" }, { "id", "quick-repair-" + game } }, "verify-offline");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY2_WITH_TIMEOUT(states().contains(QStringLiteral("Repair Error")) && states().last() == upToDate,
        qPrintable(states().join(", ")),
        stepTimeoutMs);
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    const QString reason = runStep({ { "do", "message" }, { "game", game } }, "verify-failure-shown");
    QVERIFY2(reason.contains(QStringLiteral("(ManifestFetchingFailed)")), qPrintable(reason));

    playAndEnd([this, game] {
        runStepWithThePlatformStopped({ { "do", "click" }, { "id", "play-" + game } }, "play-offline");
        QVERIFY(!QTest::currentTestFailed());
    });
    QVERIFY(!QTest::currentTestFailed());

    // The client starts again, finds the game up to date and plays it.
    m_client->kill();
    QVERIFY(m_client->waitForFinished(10000));
    QFile::remove(clientLogPath() + ".verify-failed");
    QVERIFY(QFile::rename(clientLogPath(), clientLogPath() + ".verify-failed"));
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    QVERIFY2(startClient(), qPrintable(logTail()));
    runStep({ { "do", "login" } }, "logged-in-after-verify-failed");
    runStep({ { "do", "settings" }, { "installFolder", gameFolder() }, { "bandwidth", 0 } },
        "settings-after-verify-failed");
    runStep({ { "do", "state" }, { "game", game }, { "state", upToDate } }, "intact-after-restart");
    QVERIFY(!QTest::currentTestFailed());
    playAndEnd([this, game] { runStep({ { "do", "click" }, { "id", "play-" + game } }, "play-after-restart"); });
}

// The content server goes for a few seconds as the player installs the first game (its connections refused): the
// download waits for it, and the install completes. The player then uninstalls the game again.
void tst_DevelopmentRoad::installRidesOutAContentServerOutage()
{
    // Longer than the client takes to ask for the first file, shorter than its pauses between attempts together.
    QVERIFY(beginContentOutage(6));
    runStep({ { "do", "click" }, { "id", "install-" + firstGame }, { "game", firstGame }, { "until", upToDate } },
        "installed-through-an-outage");
    QVERIFY(!QTest::currentTestFailed());
    // The outage met the download, which waited for the server.
    QVERIFY2(readText(clientLogPath()).contains("could not be reached; trying again"), qPrintable(logTail()));
    QDirIterator files(gameFolder(), { "level1.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QString level = files.next();

    runStep({ { "do", "click" }, { "id", "uninstall-" + firstGame } }, "uninstall-after-the-outage-confirmed", [this] {
        return answerDialog(QStringLiteral("Uninstall game"), { "space" });
    });
    runStep({ { "do", "enabled" }, { "id", "install-" + firstGame } }, "uninstalled-after-the-outage");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(level), stepTimeoutMs);
}

QString tst_DevelopmentRoad::trayItem() const
{
    // Every client that ran registered an icon, the second instances too; the icon's name holds its process id.
    const QString owner = QStringLiteral("-%1-").arg(m_client ? m_client->processId() : 0);
    for (const QString& item : m_tray.items()) {
        if (item.contains(owner))
            return item;
    }
    return QString();
}

bool tst_DevelopmentRoad::trayCall(const QString& path,
    const QString& interface,
    const QString& method,
    const QVariantList& arguments,
    QDBusMessage* reply)
{
    const QString item = trayItem();
    if (item.isEmpty())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(item, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply)
        *reply = answer;
    return answer.type() == QDBusMessage::ReplyMessage;
}

QList<MenuEntry> tst_DevelopmentRoad::trayMenu()
{
    const QString menu = QStringLiteral("com.canonical.dbusmenu");
    QDBusMessage layout;
    QList<MenuEntry> entries;
    if (trayCall(QStringLiteral("/MenuBar"), menu, QStringLiteral("AboutToShow"), { 0 })
        && trayCall(QStringLiteral("/MenuBar"), menu, QStringLiteral("GetLayout"), { 0, -1, QStringList() }, &layout)
        && layout.arguments().size() == 2)
        collectMenu(layout.arguments().at(1).value<QDBusArgument>(), entries);
    return entries;
}

bool tst_DevelopmentRoad::clickTrayEntry(const QString& label)
{
    for (const MenuEntry& entry : trayMenu()) {
        if (entry.label == label && entry.enabled)
            return trayCall(QStringLiteral("/MenuBar"),
                QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("Event"),
                { entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    }
    return false;
}

bool tst_DevelopmentRoad::activateTrayIcon()
{
    return trayCall(QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.kde.StatusNotifierItem"),
        QStringLiteral("Activate"),
        { 0, 0 });
}

// The desktop's side: the installs were announced, the tray icon's menu offers the library and quitting, the
// window goes to the tray and comes back from it, a desktop shortcut starts the client through the desktop's
// URI handler, and quitting from the tray is refused while a game runs and ends the client afterwards.
void tst_DevelopmentRoad::traysNotificationsAShortcutAndTheQuitCheck()
{
    const auto notified = [this](const QString& summary, const QString& body) {
        for (const QJsonObject& notification : m_bus.notifications()) {
            if (notification.value("summary").toString() == summary && notification.value("body").toString() == body)
                return true;
        }
        return false;
    };
    QVERIFY(
        notified(QStringLiteral("Game installed"), QStringLiteral("Second Sample is installed and ready to play.")));

    QTRY_VERIFY_WITH_TIMEOUT(!trayItem().isEmpty(), startTimeoutMs);
    QStringList offered;
    for (const MenuEntry& entry : trayMenu())
        offered << entry.label + (entry.enabled ? QString() : QStringLiteral(" (disabled)"));
    QVERIFY2(offered.contains(QStringLiteral("Library")) && offered.contains(QStringLiteral("Quit")),
        qPrintable(offered.join(", ")));

    // Closing the window keeps the client in the tray, which says so once; the tray icon brings the window back.
    runStep({ { "do", "settings" }, { "closeBehaviour", 0 } }, "close-to-tray");
    QVERIFY(mainWindowVisible());
    runStep({ { "do", "click" }, { "id", "window-close" } }, "closed-to-tray");
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindowVisible(), stepTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(notified(QStringLiteral("Zerkan Client is still running"),
                                 QStringLiteral("The client keeps running in the system tray. Quit it from the tray "
                                                "icon's menu.")),
        stepTimeoutMs);
    QVERIFY(activateTrayIcon());
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowVisible(), stepTimeoutMs);
    saveScreenshot(QStringLiteral("back-from-tray"));

    // The second game's desktop shortcut, started as a desktop starts it: xdg-open hands its URI to the client,
    // which registered itself as the handler of its scheme.
    const QString secondGameId = QStringLiteral("8e2c4f10-6a7b-4c8d-9e0f-1a2b3c4d5e6f");
    const QString shortcut
        = QDir::home().filePath("Desktop/" + Constants::clientExecutableName + '-' + secondGameId + ".desktop");
    const QRegularExpressionMatch exec
        = QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption)
              .match(readText(shortcut));
    QVERIFY2(exec.hasMatch() && exec.captured(1).startsWith("xdg-open "), qPrintable(readText(shortcut)));
    QCOMPARE(
        runProgram(QStringLiteral("sh"), { "-c", exec.captured(1).replace(QStringLiteral("%%"), QStringLiteral("%")) }),
        0);
    QVERIFY(runStep({ { "do", "requested" }, { "game", "second-sample" } }, "shortcut-through-xdg-open")
                .contains(secondGameId));

    // While a game runs the tray's quit is refused; once it has ended the client quits.
    {
        QFile runs(m_gameRuns);
        QVERIFY(runs.open(QIODevice::WriteOnly));
    }
    runStep({ { "do", "click" }, { "id", "install-" + firstGame }, { "game", firstGame }, { "until", upToDate } },
        "installed-again");
    runStep({ { "do", "click" }, { "id", "play-" + firstGame } }, "play-again");
    runStep({ { "do", "running" }, { "game", firstGame }, { "running", true } }, "playing-again");
    QVERIFY(!QTest::currentTestFailed());
    refusesToQuitWhileTheGameRuns([this] { return clickTrayEntry(QStringLiteral("Quit")); }, QStringLiteral("-tray"));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(clickTrayEntry(QStringLiteral("Quit")));
    QVERIFY(m_client->waitForFinished(stepTimeoutMs));
    QCOMPARE(m_client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client->exitCode(), 0);
}

// The road as an ordinary player walks it: the client runs as the account zktest, with a home of its own and the
// browser engine's sandbox on, against the real root service on a system bus with polkitd, whose rule (written by
// the test) lets that account's staged programs run as root. What needs root on the way goes through the
// service's staged start: the second game's prerequisite installer, which the platform serves flagged as needing
// administrator rights, and the client's setup program. Each records that it ran as root.
void tst_DevelopmentRoad::walksTheRoadAsAnOrdinaryUserWithTheSandboxOn()
{
    const QString game = QStringLiteral("second-sample");
    const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    // Everything the player reads lies below a folder of root's that everybody may enter: the test's own folder
    // is no place the player may.
    const QString player = qEnvironmentVariable("ZK_TEST_ROOT", QDir::tempPath()) + "/player";
    QDir(player).removeRecursively();
    QVERIFY(QDir().mkpath(player) && QFile::setPermissions(player, QFile::Permissions(0x7755)));
    const QString program = placeClient(player + "/client");
    QVERIFY(!program.isEmpty());
    ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(program);
    if (!TestPolkit::unavailableReason().isEmpty())
        QSKIP(qPrintable(TestPolkit::unavailableReason()));
    if (!UnprivilegedUser::canMakeSandboxNamespaces())
        QSKIP("This machine lets no ordinary user make the namespaces the engine's sandbox needs");
    const uint user = uint(UnprivilegedUser::userId());

    // The root's client, service and platform make room for the player's.
    if (m_client && m_client->state() != QProcess::NotRunning) {
        m_client->kill();
        QVERIFY(m_client->waitForFinished(10000));
    }
    stopPlatform();
    TestServiceProgram::killRunning();
    QTRY_COMPARE_WITH_TIMEOUT(TestServiceProgram::runningProcessId(), qint64(0), startTimeoutMs);
    // A machine-wide side of the player's road alone: nothing the root installed shows to the player.
    const QString systemRoot = player + "/system";
    QVERIFY(QDir().mkpath(systemRoot) && QFile::setPermissions(systemRoot, QFile::Permissions(0x7755)));
    qputenv("ZK_SYSTEM_ROOT", QFile::encodeName(systemRoot));
    QVERIFY(QDir().mkpath(gameFolder()));

    // polkitd answers yes for the player's staged programs only; the service finds its bus in the environment.
    const QString polkit = m_polkit.start();
    QVERIFY2(polkit.isEmpty(), qPrintable(polkit));
    const QString staging = ZKService::ProgramStaging::userFolder(user);
    QVERIFY(m_polkit.setRule(TestPolkit::Rule::Allow, staging));
    // The client checks the installed service program's signature, so the player reads it.
    const QString service = player + "/service/zkservice";
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), service));
    QVERIFY(m_signing.signAsPublisher(service));
    QVERIFY(QFile::setPermissions(SignatureCheck::signatureFilePath(service), readable));
    for (const QStringList& arguments : { QStringList { "-install" }, QStringList() }) {
        const TestServiceProgram::Run run = TestServiceProgram::run(service, arguments);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
    }
    QTRY_VERIFY_WITH_TIMEOUT(TestServiceProgram::runningProcessId() > 0, startTimeoutMs);

    // A copy of the platform with the stand-in setup program beside it, and the prerequisite installer, both
    // signed by the publisher.
    const QString platformFolder = player + "/platform";
    m_platformProgram = UnprivilegedUser::placeForOthers(QStringLiteral(ZK_DEV_PLATFORM), platformFolder);
    QVERIFY(!m_platformProgram.isEmpty());
    for (const char* name : { "zk_dev_setup", "zk_dev_prerequisite" }) {
        const QString copy = UnprivilegedUser::placeForOthers(
            QFileInfo(QStringLiteral(ZK_DEV_PLATFORM)).absolutePath() + '/' + name, platformFolder);
        QVERIFY(!copy.isEmpty() && m_signing.signAsPublisher(copy));
    }
    m_content = player + "/content";
    m_gameProgram.clear();
    m_platformEnvironment = QProcessEnvironment::systemEnvironment();
    m_platformEnvironment.insert("ZK_DEV_ADMIN_PREREQUISITE", platformFolder + "/zk_dev_prerequisite");
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    QVERIFY(!m_prerequisiteRecord.isEmpty());

    // The player's session: a home of its own, the publisher's authority as the service trusts it, the test's
    // display.
    const QString home = player + "/home";
    QVERIFY(UnprivilegedUser::makeHome(home, &m_clientEnvironment));
    const QString authority = UnprivilegedUser::placeForOthers(m_signing.certificatePath("ca"), player + "/trust");
    QVERIFY(!authority.isEmpty());
    m_clientEnvironment.insert("ZK_TRUSTED_CA_FILE", authority);
    QVERIFY(writeClientSettings(m_clientEnvironment.value("XDG_CONFIG_HOME")));
    for (QDirIterator made(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         made.hasNext();)
        QVERIFY(UnprivilegedUser::give(made.next()));
    m_program = program;
    m_clientWrapper = UnprivilegedUser::wrapper();
    m_environmentFile = player + "/environment.txt";
    QVERIFY2(startClient(), qPrintable(logTail()));
    saveScreenshot(QStringLiteral("player-login"));
    // The page's renderer runs in the engine's sandbox.
    QTRY_VERIFY_WITH_TIMEOUT(!sandboxedProcessesBelow(m_client->processId()).isEmpty(), startTimeoutMs);

    const QString catalogue = runStep({ { "do", "login" }, { "email", "player@zerkan.example" } }, "player-catalogue");
    QVERIFY2(catalogue.contains(game + "@"), qPrintable(catalogue));
    QCOMPARE(runStep({ { "do", "settings" }, { "installFolder", gameFolder() } }, "player-settings"), gameFolder());

    // An administrator does not let the prerequisite's installer run: the install fails and the player reads why.
    QVERIFY(m_polkit.setRule(TestPolkit::Rule::Deny, staging));
    runStep({ { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", "* Error" } },
        "player-prerequisite-refused");
    QVERIFY(!QTest::currentTestFailed());
    const QString refused = runStep({ { "do", "message" }, { "game", game } }, "player-prerequisite-refused-message");
    QVERIFY2(
        refused.contains("An administrator did not allow the installer") && refused.contains("(PrerequisiteRefused)"),
        qPrintable(refused));
    QVERIFY(readText(m_prerequisiteRecord).isEmpty());

    // Install again, allowed this time: it goes on in the folder the first try wrote to. The game's files are the
    // player's, in the player's own place of the machine's game folder; its prerequisite installer ran as root,
    // from the service's copy, which went when it ended.
    QVERIFY(m_polkit.setRule(TestPolkit::Rule::Allow, staging));
    runStep({ { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", upToDate } },
        "player-installed");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(readText(m_prerequisiteRecord), QStringLiteral("uid=0 euid=0\n"));
    QVERIFY(QFileInfo(staging).isDir());
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList(), stepTimeoutMs);
    QDirIterator files(gameFolder(), { "world.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(files.hasNext());
    const QString world = files.next();
    const QString ownPlace = gameFolder() + '/' + UnprivilegedUser::accountName;
    QVERIFY2(world.startsWith(ownPlace + '/'), qPrintable(world));
    QCOMPARE(QFileInfo(world).ownerId(), user);
    QFile served(QDirIterator(m_content, { "world.dat" }, QDir::Files, QDirIterator::Subdirectories).next());
    QVERIFY(served.open(QIODevice::ReadOnly));
    const QByteArray content = served.readAll();

    // Play: the game runs as the player until its process ends.
    runStep({ { "do", "click" }, { "id", "play-" + game } }, "player-play-requested");
    runStep({ { "do", "running" }, { "game", game }, { "running", true } }, "player-playing");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_COMPARE_WITH_TIMEOUT(runningSecondGames(user, ownPlace).size(), 1, stepTimeoutMs);
    QCOMPARE(::kill(pid_t(runningSecondGames(user, ownPlace).constFirst()), SIGTERM), 0);
    runStep({ { "do", "running" }, { "game", game }, { "running", false } }, "player-game-ended");
    QVERIFY(!QTest::currentTestFailed());

    // Verify finds a damaged file, and the repair mends it.
    {
        QFile file(world);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write("damage") == 6);
    }
    runStep({ { "do", "click" }, { "id", "full-repair-" + game }, { "game", game }, { "until", upToDate } },
        "player-repaired");
    QVERIFY(!QTest::currentTestFailed());
    QFile repaired(world);
    QVERIFY(repaired.open(QIODevice::ReadOnly));
    QVERIFY(repaired.readAll() == content);
    repaired.close();

    // Uninstall, after the player's yes; the player's own file stays, and with it its folder.
    const QString save = QFileInfo(world).absolutePath() + "/player.sav";
    {
        QFile file(save);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("saved") == 5);
    }
    QVERIFY(UnprivilegedUser::give(save));
    runStep({ { "do", "click" }, { "id", "uninstall-" + game } }, "player-uninstall-confirmed", [this] {
        return answerDialog(QStringLiteral("Uninstall game"), { "space" });
    });
    runStep({ { "do", "enabled" }, { "id", "install-" + game } }, "player-uninstalled");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(world), stepTimeoutMs);
    QVERIFY(QFileInfo::exists(save));

    // The player's file keeps an install out of that folder, and the page says which folder and what to do.
    runStep({ { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", "* Error" } },
        "player-folder-not-empty");
    QVERIFY(!QTest::currentTestFailed());
    const QString notEmpty = runStep({ { "do", "message" }, { "game", game } }, "player-folder-not-empty-message");
    QVERIFY2(notEmpty.contains("(FolderNotEmpty)") && notEmpty.contains(ownPlace + '/')
            && notEmpty.contains("Choose another folder"),
        qPrintable(notEmpty));

    repairsAfterAKillAndRollsBack(ownPlace);
    QVERIFY(!QTest::currentTestFailed());

    // The client's update, offered at its next start: the setup program runs as root from the service's copy and
    // is handed the client's folder and options; the client ends for it.
    m_client->kill();
    QVERIFY(m_client->waitForFinished(10000));
    stopPlatform();
    m_platformEnvironment.insert("ZK_DEV_OFFER_CLIENT_VERSION", "99.0.0");
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    const QString clientFolder = QFileInfo(program).absolutePath();
    const QString setupRecord = clientFolder + "/zk_dev_setup.record";
    QVERIFY(startClientProcess());
    QVERIFY2(QTest::qWaitFor([this] { return m_client->state() == QProcess::NotRunning; }, stepTimeoutMs),
        qPrintable(logTail()));
    saveScreenshot(QStringLiteral("player-updating"));
    QCOMPARE(m_client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client->exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(readText(setupRecord).count('\n') >= 6, qPrintable(logTail()), stepTimeoutMs);
    QStringList recorded = readText(setupRecord).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(recorded.size() == 6 && (recorded.at(1) == "/SILENT" || recorded.at(1) == "/VERYSILENT"),
        qPrintable(recorded.join(", ")));
    recorded.removeAt(1);
    QCOMPARE(recorded,
        QStringList({ "uid=0 euid=0",
            "/STARTCLIENT",
            "/DIR \"" + clientFolder + '"',
            "zkc_--environment",
            "zkc_" + m_environmentFile }));
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList(), stepTimeoutMs);
}

void tst_DevelopmentRoad::repairsAfterAKillAndRollsBack(const QString& ownPlace)
{
    const QString game = firstGame;
    // The game's folder, where the client makes it below the player's place.
    QString folder;
    // The build's file as the platform serves it, below its patch base in the content folder.
    const auto served = [this, game](int build, const QString& file) {
        const QString tail = QStringLiteral("/%1/%2/%3").arg(game).arg(build).arg(file);
        for (QDirIterator each(m_content, QDir::Files, QDirIterator::Subdirectories); each.hasNext();) {
            QFile content(each.next());
            if (content.fileName().endsWith(tail) && content.open(QIODevice::ReadOnly))
                return content.readAll();
        }
        return QByteArray("(not served)");
    };
    const auto installed = [&folder](const QString& file) {
        QFile content(folder + '/' + file);
        return content.open(QIODevice::ReadOnly) ? content.readAll() : QByteArray();
    };
    const auto partialFiles = [&folder] {
        QStringList found;
        for (QDirIterator partial(folder, { "*.zkpartial" }, QDir::Files, QDirIterator::Subdirectories);
             partial.hasNext();)
            found << partial.next();
        return found;
    };
    // The states the page reported since the log began, "<operation> <status>".
    const auto states = [this, game] {
        QStringList reported;
        const QRegularExpression report(QStringLiteral("devui game %1 (\\S+ \\S+)").arg(game));
        for (auto match = report.globalMatch(readText(clientLogPath())); match.hasNext();)
            reported << match.next().captured(1);
        return reported;
    };
    const auto restartClient = [this](const QString& keptLog) {
        m_client->kill();
        QVERIFY(m_client->waitForFinished(10000));
        QFile::remove(clientLogPath() + keptLog);
        QVERIFY(QFile::rename(clientLogPath(), clientLogPath() + keptLog));
        QVERIFY2(startClient(), qPrintable(logTail()));
        runStep({ { "do", "login" } }, "player-logged-in-again" + keptLog);
    };

    // Build 1, then build 2 by its update, which adds a level in a folder of its own.
    runStep({ { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", upToDate } },
        "player-first-game-installed");
    QVERIFY(!QTest::currentTestFailed());
    QDirIterator level(ownPlace, { "level1.dat" }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(level.hasNext());
    folder = QFileInfo(QFileInfo(level.next()).absolutePath()).absolutePath();
    runStep({ { "do", "click" }, { "id", "publish-" + game } }, "player-newer-build");
    runStep({ { "do", "click" }, { "id", "play-" + game }, { "game", game }, { "until", upToDate } },
        "player-first-game-updated");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(installed("levels/level2.dat"), served(2, "levels/level2.dat"));

    // Two files damaged at their own size, which only their content tells; a slow full repair is killed while it
    // downloads the first of them. Nothing of the repair completed.
    for (const QString& file : { QStringLiteral("data/level1.dat"), QStringLiteral("levels/level2.dat") }) {
        QFile damaged(folder + '/' + file);
        QVERIFY(damaged.open(QIODevice::ReadWrite) && damaged.seek(100) && damaged.write("damage") == 6);
    }
    // Slow enough to be caught in the middle of its files, however busy the machine.
    runStep({ { "do", "settings" }, { "bandwidth", 2 } }, "player-bandwidth-limited");
    runStep({ { "do", "click" }, { "id", "full-repair-" + game } }, "player-full-repair");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY2_WITH_TIMEOUT(!partialFiles().isEmpty(), qPrintable(logTail()), stepTimeoutMs);
    restartClient(QStringLiteral(".repair-killed"));
    QVERIFY(!QTest::currentTestFailed());

    // The repair goes on by itself after the login, from the work file it left, and leaves build 2 whole.
    runStep(
        { { "do", "settings" }, { "installFolder", gameFolder() }, { "bandwidth", 0 } }, "player-bandwidth-unlimited");
    QTRY_VERIFY2_WITH_TIMEOUT(
        states().contains(QStringLiteral("Repair Running")), qPrintable(logTail()), stepTimeoutMs);
    runStep({ { "do", "state" }, { "game", game }, { "state", upToDate } }, "player-repaired-after-restart");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(installed("data/level1.dat"), served(2, "data/level1.dat"));
    QCOMPARE(installed("levels/level2.dat"), served(2, "levels/level2.dat"));
    QCOMPARE(partialFiles(), QStringList());

    // The live build goes back to build 1: the platform, started again, publishes build 1 alone and serves nothing
    // of build 2. The client (killed, as the player's machine may end it) finds no update from build 2, repairs to
    // build 1 and removes what only build 2 had.
    const auto rollBack = [&](const QString& tag) {
        m_client->kill();
        QVERIFY(m_client->waitForFinished(10000));
        stopPlatform();
        QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
        QFile::remove(clientLogPath() + tag);
        QVERIFY(QFile::rename(clientLogPath(), clientLogPath() + tag));
        QVERIFY2(startClient(), qPrintable(logTail()));
        runStep({ { "do", "login" } }, "player-logged-in-after" + tag);
        QVERIFY(!QTest::currentTestFailed());
        runStep({ { "do", "settings" }, { "installFolder", gameFolder() }, { "bandwidth", 0 } },
            "player-settings-after" + tag);
        QTRY_VERIFY2_WITH_TIMEOUT(
            states().contains(QStringLiteral("Repair Running")), qPrintable(logTail()), stepTimeoutMs);
        runStep({ { "do", "state" }, { "game", game }, { "state", upToDate } }, "player" + tag);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(installed("data/level1.dat"), served(1, "data/level1.dat"));
        QCOMPARE(installed("data/notes.txt"), served(1, "data/notes.txt"));
        QVERIFY(!QFileInfo::exists(folder + "/levels/level2.dat"));
        QVERIFY(!QFileInfo::exists(folder + "/levels"));
        QCOMPARE(partialFiles(), QStringList());
    };
    rollBack(QStringLiteral(".rolled-back"));
    QVERIFY(!QTest::currentTestFailed());

    // Build 2 comes again, and a slow full repair to it is killed while it downloads, with some of build 2 in place.
    // The platform withdraws build 2 before the client starts again: the repair that goes on brings build 1, and
    // removes what the killed one had put there of build 2.
    runStep({ { "do", "click" }, { "id", "publish-" + game } }, "player-newer-build-again");
    runStep({ { "do", "settings" }, { "bandwidth", 2 } }, "player-bandwidth-limited-again");
    runStep({ { "do", "click" }, { "id", "full-repair-" + game } }, "player-full-repair-to-build-2");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY2_WITH_TIMEOUT(
        QFileInfo::exists(folder + "/levels") && !partialFiles().isEmpty(), qPrintable(logTail()), stepTimeoutMs);
    rollBack(QStringLiteral(".repair-to-build-2-killed"));
    QVERIFY(!QTest::currentTestFailed());

    // Killed during an update. Build 2 comes once more, and its update is killed while it downloads, with some of
    // build 2 in place; the platform withdraws build 2 before the client starts again. The started client never
    // shows the game complete over the two builds' files: the repair that goes on comes first, brings build 1 and
    // removes what the update had put there.
    runStep({ { "do", "click" }, { "id", "publish-" + game } }, "player-newer-build-to-update");
    runStep({ { "do", "settings" }, { "bandwidth", 2 } }, "player-bandwidth-limited-for-the-update");
    runStep({ { "do", "click" }, { "id", "play-" + game } }, "player-update-to-build-2");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY2_WITH_TIMEOUT(
        QFileInfo::exists(folder + "/levels") && !partialFiles().isEmpty(), qPrintable(logTail()), stepTimeoutMs);
    rollBack(QStringLiteral(".update-to-build-2-killed"));
    QVERIFY(!QTest::currentTestFailed());
    const QStringList afterTheKilledUpdate = states();
    QVERIFY2(afterTheKilledUpdate.indexOf(upToDate) > afterTheKilledUpdate.indexOf(QStringLiteral("Repair Running")),
        qPrintable(afterTheKilledUpdate.join(", ")));

    // Uninstalled, the folder is gone with everything the client put there, and an install into it succeeds.
    runStep({ { "do", "click" }, { "id", "uninstall-" + game } }, "player-first-game-uninstall-confirmed", [this] {
        return answerDialog(QStringLiteral("Uninstall game"), { "space" });
    });
    runStep({ { "do", "enabled" }, { "id", "install-" + game } }, "player-first-game-uninstalled");
    QVERIFY(!QTest::currentTestFailed());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), stepTimeoutMs);
    runStep({ { "do", "click" }, { "id", "install-" + game }, { "game", game }, { "until", upToDate } },
        "player-first-game-installed-again");
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(installed("data/level1.dat"), served(1, "data/level1.dat"));
}

int main(int argc, char* argv[])
{
    // Screenshots need the display, which the client shares.
    QGuiApplication application(argc, argv);
    tst_DevelopmentRoad test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DevelopmentRoad.moc"
