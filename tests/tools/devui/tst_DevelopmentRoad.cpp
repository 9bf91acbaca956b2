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

#include "shared/constants/Constants.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSessionBus.h"
#include "tests/common/TestSigning.h"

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
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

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

QString clientLogPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Zerkanhq/" + Constants::applicationName + "/zkclient.log";
}

// The port of a loopback origin of this build ("http://127.0.0.1:<port>"), or 0.
quint16 loopbackPort(const QString& origin)
{
    const QUrl url(origin);
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1") && url.port() > 0
        ? quint16(url.port())
        : quint16(0);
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
int runProgram(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
    int timeoutMs = startTimeoutMs)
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
    void traysNotificationsAShortcutAndTheQuitCheck();

private:
    // The client's tray menu after the tray asked it to show; empty when it cannot be read.
    QList<MenuEntry> trayMenu();
    // Clicks the tray menu's entry of that label, as the desktop's tray does.
    bool clickTrayEntry(const QString& label);
    bool activateTrayIcon();
    // Asks the client to quit while the first game runs: it refuses and says why on the page; then the game ends.
    void refusesToQuitWhileTheGameRuns(const std::function<bool()>& askToQuit, const QString& tag);
    // The bus name of the running client's tray icon; empty while it has none.
    QString trayItem() const;
    bool trayCall(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments,
        QDBusMessage* reply = nullptr);
    bool startPlatform();
    bool startClient();
    void stopPlatform();
    // Offers the page its next step and waits for its report; the report's detail, or a failure with the log.
    // whileRunning, when given, runs once the step is offered (for what the step waits on, such as a dialog of
    // the client's own that holds the page until it is answered); its failure fails the step.
    QString runStep(QJsonObject step, const QString& screenshot, const std::function<bool()>& whileRunning = {});
    void saveScreenshot(const QString& name);
    // Answers the client's own dialog whose window title begins with the text, with the keys (xdotool's names),
    // as a player would.
    bool answerDialog(const QString& title, const QStringList& keys);
    QString logTail() const { return readText(clientLogPath()).right(4000); }
    // The client installs below the player's home or the machine's game folder only.
    QString gameFolder() const { return StatePaths::machineGameFolder(); }

    TestSessionBus m_bus;
    TrayWatcher m_tray;
    QTemporaryDir m_root;
    QString m_program;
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

    const QString built = qEnvironmentVariable("ZK_TEST_BINARY_DIR") + "/bin/zkclient";
    QVERIFY2(QFileInfo(built).isExecutable(), qPrintable(built));
    const TestSigning signing(m_root.path());
    QVERIFY(signing.makeTrustedPublisher());

    // The signed client with what ships beside it: its translations, helpers and the development page.
    const QString builtFolder = QFileInfo(built).absolutePath();
    m_program = m_root.filePath("client/zkclient");
    const QString folder = QFileInfo(m_program).absolutePath();
    QVERIFY(QDir().mkpath(folder + "/translations") && QDir().mkpath(folder + "/resources"));
    QVERIFY(QFile::copy(built, m_program));
    QVERIFY(signing.signAsPublisher(m_program));
    const QDir translations(builtFolder + "/translations");
    for (const QString& catalogue : translations.entryList({ "*.qm" }, QDir::Files))
        QVERIFY(QFile::copy(translations.filePath(catalogue), folder + "/translations/" + catalogue));
    for (const char* helper : { "LumetWebHelper", "zkHelper" })
        QVERIFY(QFile::copy(builtFolder + '/' + helper, folder + '/' + helper));
    QVERIFY(QFile::copy(QStringLiteral(ZK_DEVUI_PACKAGE), folder + "/resources/frontend.pak"));

    const QString service = m_root.filePath("service/zkservice");
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), service));
    QVERIFY(signing.signAsPublisher(service));
    const TestServiceProgram::Run installed = TestServiceProgram::run(service, { "-install" });
    QVERIFY2(installed.exitCode == 0, installed.errors.constData());

    // The page's console reaches the client's log at every level.
    QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Zerkanhq/" + Constants::applicationName + ".ini",
        QSettings::IniFormat);
    settings.setValue("MainApp/LogThreshold", "TRACE");
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);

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
    QVERIFY2(startPlatform(), qPrintable(QString::fromLocal8Bit(m_platform->readAllStandardError())));
    QVERIFY2(startClient(), qPrintable(logTail()));
}

void tst_DevelopmentRoad::cleanupTestCase()
{
    // The client's logs go with the screenshots, for whoever looks into a failed run.
    QStringList logs { clientLogPath() + ".killed", clientLogPath() };
    for (QDirIterator service(StatePaths::systemRoot(), { "zkservice*.log" }, QDir::Files, QDirIterator::Subdirectories);
         service.hasNext();)
        logs << service.next();
    for (const QString& log : qAsConst(logs)) {
        if (!m_screenshots.isEmpty() && QFileInfo::exists(log))
            QFile::copy(log, m_screenshots + '/' + QFileInfo(log).fileName());
    }
    if (m_client && m_client->state() != QProcess::NotRunning) {
        m_client->kill();
        m_client->waitForFinished(10000);
    }
    stopPlatform();
    TestServiceProgram::killRunning();
}

bool tst_DevelopmentRoad::startPlatform()
{
    m_platform = std::make_unique<QProcess>();
    m_platform->start(QStringLiteral(ZK_DEV_PLATFORM),
        { "--content",
            m_root.filePath("content"),
            "--content-port",
            QString::number(loopbackPort(QStringLiteral(ZK_PATCH_ORIGIN_B))),
            "--scenario",
            m_scenario,
            "--game-program",
            m_root.filePath("game.sh"),
            QString::number(loopbackPort(QStringLiteral(ZK_API_ORIGIN_DEV))) });
    QByteArray output;
    // The first start writes the builds' files and deltas.
    return QTest::qWaitFor(
               [&] {
                   output += m_platform->readAllStandardOutput();
                   return output.contains("\nready ") || m_platform->state() == QProcess::NotRunning;
               },
               startTimeoutMs)
        && m_platform->state() == QProcess::Running && output.contains("content http://127.0.0.1")
        && output.contains(" nginx\n");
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

bool tst_DevelopmentRoad::startClient()
{
    const QString environmentFile = m_root.filePath("environment.txt");
    QFile file(environmentFile);
    if (!file.open(QIODevice::WriteOnly) || file.write("Zerkanhq environment Dev\n") < 0)
        return false;
    file.close();

    m_client = std::make_unique<QProcess>();
    m_client->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The engine keeps its sandbox for users other than root.
    environment.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    m_client->setProcessEnvironment(environment);
    m_client->start(m_program, { "--environment", environmentFile });
    return m_client->waitForStarted(10000)
        && QTest::qWaitFor(
            [this] {
                return readText(clientLogPath()).contains("devui scenario started")
                    || m_client->state() == QProcess::NotRunning;
            },
            startTimeoutMs)
        && m_client->state() == QProcess::Running;
}

QString tst_DevelopmentRoad::runStep(QJsonObject step, const QString& screenshot, const std::function<bool()>& whileRunning)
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
        QTest::qFail(qPrintable(QStringLiteral("What step %1 (%2) waits on did not happen").arg(id, kind)),
            __FILE__,
            __LINE__);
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

    // Killed in the middle of the download; the part of the file that arrived stays. The next start continues the
    // interrupted installation once the player logs in, from where the file ended.
    const auto partialBytes = [this] {
        QDirIterator partial(gameFolder(), { "*.zkpartial" }, QDir::Files, QDirIterator::Subdirectories);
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
        = QRegularExpression(QStringLiteral("Resuming the download of \\S.* from byte (\\d+)")).match(readText(clientLogPath()));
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
    const auto stateReports = [] {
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
    runStep({ { "do", "click" }, { "id", "play-" + firstGame }, { "game", firstGame }, { "until", upToDate } },
        "updated");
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

bool tst_DevelopmentRoad::trayCall(const QString& path, const QString& interface, const QString& method,
    const QVariantList& arguments, QDBusMessage* reply)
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
    QVERIFY(notified(QStringLiteral("Game installed"), QStringLiteral("Second Sample is installed and ready to play.")));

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
        = QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption).match(readText(shortcut));
    QVERIFY2(exec.hasMatch() && exec.captured(1).startsWith("xdg-open "), qPrintable(readText(shortcut)));
    QCOMPARE(runProgram(QStringLiteral("sh"), { "-c", exec.captured(1).replace(QStringLiteral("%%"), QStringLiteral("%")) }),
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

int main(int argc, char* argv[])
{
    // Screenshots need the display, which the client shares.
    QGuiApplication application(argc, argv);
    tst_DevelopmentRoad test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_DevelopmentRoad.moc"
