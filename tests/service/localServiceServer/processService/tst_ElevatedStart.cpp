#include "shared/jsonrpc/LocalServerAddress.h"
#include "shared/platform/RegistryStore.h"
#include "shared/winRegistry/WinRegistry.h"
#include "tests/common/TestPolkit.h"
#include "tests/common/TestServiceProgram.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"
#include "tests/common/UserProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Where a program to start with administrator rights lies.
enum class Place {
    // A folder of root's that only root may write.
    RootsFolder,
    // A folder of the user's.
    UsersFolder,
    // A folder of root's, the program file the user's.
    UsersFile,
    // A folder of root's that everybody may write.
    OpenFolder,
};

// What lies at the peer's "<program>.sig".
enum class SignatureFile {
    Signature,
    // A signature that only root may read.
    RootsSignature,
    LinkToDevice,
    LinkToPipe,
    Pipe,
};

QString evilPlugIn()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugins/libevil.so");
}

const QString refusalStart = QStringLiteral("Exception occurred: Refusing to start %1 with administrator rights: ");

// The variables that decide a program's locale and display: none may reach the service's programs from this
// test's own environment, so that what a started program shows is what its request gave it.
const QStringList localeAndDisplayVariables = { QStringLiteral("DISPLAY"),
    QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XAUTHORITY"),
    QStringLiteral("LANG"),
    QStringLiteral("LANGUAGE"),
    QStringLiteral("LC_ALL"),
    QStringLiteral("LC_MESSAGES"),
    QStringLiteral("LC_CTYPE") };

}
Q_DECLARE_METATYPE(TestPolkit::Rule)
Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(SignatureFile)

// Starts with administrator rights through the real root service, asked for by an ordinary user, against a
// system bus and polkitd of the test's own whose rules the test writes.
class tst_ElevatedStart : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadsAUsersPlugInIntoAQtProgramOfTheUsers();
    void startsOnlyWithConsentWhatRootAloneCanChange_data();
    void startsOnlyWithConsentWhatRootAloneCanChange();
    void passesOnlyWellFormedLocaleAndDisplay_data();
    void passesOnlyWellFormedLocaleAndDisplay();
    void restartsAGamesLauncherOnlyWithConsent_data();
    void restartsAGamesLauncherOnlyWithConsent();
    void readsAPeersSignatureFileWithThePeersRightsOnly_data();
    void readsAPeersSignatureFileWithThePeersRightsOnly();
    // Last: it ends polkitd.
    void refusesEveryStartWithoutPolkit();

private:
    // Asks for the start as the test user, reading the number of texts (notifications and the reply);
    // the reply.
    QJsonObject startElevated(const QString& program,
        const QStringList& arguments,
        const QString& folder,
        const QJsonObject& environment,
        int texts);
    // Sends the request as the test user, reading the number of texts; the reply.
    QJsonObject ask(const QJsonObject& request, int texts);
    // A signed probe at a new place of the kind, and its folder.
    QString placeProbe(
        Place place, const QString& signer, QString* folder, const QString& probe = QStringLiteral("userprobe"));
    bool useRule(TestPolkit::Rule rule);

    TestPolkit m_polkit;
    TestPolkit::Rule m_rule = TestPolkit::Rule::Absent;
    QTemporaryDir m_folder;
    const TestSigning m_signing { QDir::tempPath() };
    const QString m_service = QDir::temp().filePath(QStringLiteral("zerkan/zkservice"));
    const QString m_peer = QDir::temp().filePath(QStringLiteral("peers/servicePeer"));
    int m_runs = 0;
};

void tst_ElevatedStart::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The service runs as root only");
    if (!TestPolkit::unavailableReason().isEmpty())
        QSKIP(qPrintable(TestPolkit::unavailableReason()));
    if (TestServiceProgram::asUser().isEmpty())
        QSKIP("Needs setpriv and the user zktest");
    for (const QString& name : localeAndDisplayVariables)
        qunsetenv(name.toLatin1().constData());
    QVERIFY(m_folder.isValid());
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    const QString started = m_polkit.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QVERIFY(m_signing.makeAuthority("ca", "/CN=Test Authority"));
    QVERIFY(m_signing.issue("publisher", "ca", "/CN=Zerkanhq Ltd"));
    QVERIFY(m_signing.issue("stranger", "ca", "/CN=Somebody Else"));
    qputenv("ZK_TRUSTED_CA_FILE", m_signing.certificatePath("ca").toLocal8Bit());
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), m_peer));
    QVERIFY(m_signing.sign(m_peer, "publisher"));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtProgram(), m_service));
    QVERIFY(m_signing.sign(m_service, "publisher"));
    QCOMPARE(TestServiceProgram::run(m_service, { "-install" }).exitCode, 0);
    // The service finds the test's bus in the environment it starts with.
    QCOMPARE(TestServiceProgram::run(m_service, {}).exitCode, 0);
    QTRY_VERIFY(TestServiceProgram::runningProcessId() > 0);
}

void tst_ElevatedStart::cleanupTestCase()
{
    if (::geteuid() != 0 || TestServiceProgram::asUser().isEmpty() || !TestPolkit::unavailableReason().isEmpty())
        return;
    QCOMPARE(TestServiceProgram::run(m_service, { "-uninstall" }).exitCode, 0);
    m_polkit.stop();
}

bool tst_ElevatedStart::useRule(TestPolkit::Rule rule)
{
    if (rule == m_rule)
        return true;
    m_rule = rule;
    return m_polkit.setRule(rule, m_folder.path());
}

QString tst_ElevatedStart::placeProbe(Place place, const QString& signer, QString* folder, const QString& probe)
{
    *folder = m_folder.filePath(QStringLiteral("elevated%1").arg(++m_runs));
    const QString program = *folder + QLatin1Char('/') + probe;
    if (!QDir().mkpath(*folder)
        || !QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + probe, program)
        || (!signer.isEmpty() && !m_signing.sign(program, signer)))
        return QString();
    bool placed = true;
    switch (place) {
    case Place::RootsFolder:
        break;
    case Place::UsersFolder:
        placed = UnprivilegedUser::give(*folder);
        break;
    case Place::UsersFile:
        placed = UnprivilegedUser::give(program);
        break;
    case Place::OpenFolder:
        placed = QFile::setPermissions(*folder, QFile::Permissions(0x7777));
        break;
    }
    return placed ? program : QString();
}

QJsonObject tst_ElevatedStart::startElevated(const QString& program,
    const QStringList& arguments,
    const QString& folder,
    const QJsonObject& environment,
    int texts)
{
    return ask(QJsonObject { { "jsonrpc", "2.0" },
                   { "id", 1 },
                   { "method", "ProcessService.startElevatedProcess" },
                   { "params", QJsonArray { program, QJsonArray::fromStringList(arguments), folder, environment } } },
        texts);
}

QJsonObject tst_ElevatedStart::ask(const QJsonObject& request, int texts)
{
    const TestServiceProgram::Run run = TestServiceProgram::run(m_peer,
        { LocalServerAddress::serviceServer(),
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
            QStringLiteral("--replies"),
            QString::number(texts) },
        TestServiceProgram::asUser());
    if (run.exitCode != 0)
        return QJsonObject();
    for (const QByteArray& line : run.output.split('\n')) {
        const QJsonObject text = QJsonDocument::fromJson(line).object();
        if (text.contains(QStringLiteral("id")))
            return text;
    }
    return QJsonObject();
}

void tst_ElevatedStart::loadsAUsersPlugInIntoAQtProgramOfTheUsers()
{
    // What a program with administrator rights must never do, done by the user's own: the plug-in marks it.
    const QString folder = m_folder.filePath(QStringLiteral("plugin%1").arg(++m_runs));
    QVERIFY(QDir().mkpath(folder) && UnprivilegedUser::give(folder));
    QVERIFY(QFile::copy(evilPlugIn(), folder + QStringLiteral("/libevil.so")));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/qtprobe");
    if (!UnprivilegedUser::whyCannotRun(program).isEmpty())
        QSKIP(qPrintable(UnprivilegedUser::whyCannotRun(program)));
    TestServiceProgram::run(program,
        { QStringLiteral("-platformpluginpath"), folder, QStringLiteral("-platform"), QStringLiteral("evil") },
        TestServiceProgram::asUser());
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("loaded-by-*") }),
        QStringList { QStringLiteral("loaded-by-%1").arg(UnprivilegedUser::userId()) });
}

void tst_ElevatedStart::startsOnlyWithConsentWhatRootAloneCanChange_data()
{
    QTest::addColumn<TestPolkit::Rule>("rule");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QStringList>("arguments");
    // Empty: started; else the end of the refusal.
    QTest::addColumn<QString>("refusal");
    using Rule = TestPolkit::Rule;
    const QStringList plain = { QStringLiteral("-x") };
    const QString noConsent = QStringLiteral("an administrator did not consent");
    const QString unsigned_ = QStringLiteral("it carries no valid signature of the publisher");
    // A Qt program loads the platform plug-in its arguments name: a library of the user's, as root.
    const QStringList plugIn = { QStringLiteral("-platformpluginpath"),
        QStringLiteral("%USERFOLDER%"),
        QStringLiteral("-platform"),
        QStringLiteral("evil") };
    QTest::newRow("consent, signed, root's alone")
        << Rule::Allow << "publisher" << Place::RootsFolder << "userprobe" << plain << QString();
    QTest::newRow("consent refused") << Rule::Deny << "publisher" << Place::RootsFolder << "userprobe" << plain
                                     << noConsent;
    QTest::newRow("consent refused, a plug-in of the user's")
        << Rule::Deny << "publisher" << Place::RootsFolder << "qtprobe" << plugIn << noConsent;
    // The action's default asks an administrator, and nobody can be asked here.
    QTest::newRow("no rule") << Rule::Absent << "publisher" << Place::RootsFolder << "userprobe" << plain << noConsent;
    QTest::newRow("no rule, a plug-in of the user's")
        << Rule::Absent << "publisher" << Place::RootsFolder << "qtprobe" << plugIn << noConsent;
    QTest::newRow("consent, signed by somebody else")
        << Rule::Allow << "stranger" << Place::RootsFolder << "userprobe" << plain << unsigned_;
    QTest::newRow("consent, unsigned") << Rule::Allow << "" << Place::RootsFolder << "userprobe" << plain << unsigned_;
    QTest::newRow("consent, a signed copy in a user's folder")
        << Rule::Allow << "publisher" << Place::UsersFolder << "userprobe" << plain << "does not belong to root";
    QTest::newRow("consent, a signed file of a user's in root's folder")
        << Rule::Allow << "publisher" << Place::UsersFile << "userprobe" << plain << "does not belong to root";
    QTest::newRow("consent, a signed program in a folder everybody may write")
        << Rule::Allow << "publisher" << Place::OpenFolder << "userprobe" << plain
        << "users other than root may write to the folder";
}

void tst_ElevatedStart::startsOnlyWithConsentWhatRootAloneCanChange()
{
    QFETCH(TestPolkit::Rule, rule);
    QFETCH(QString, signer);
    QFETCH(Place, place);
    QFETCH(QString, probe);
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QVERIFY(useRule(rule));
    QString folder;
    const QString program = placeProbe(place, signer, &folder, probe);
    QVERIFY(!program.isEmpty());
    // A folder of the user's, with the user's platform plug-in.
    const QString userFolder = folder + QStringLiteral("-user");
    QVERIFY(QDir().mkpath(userFolder) && UnprivilegedUser::give(userFolder));
    QVERIFY(QFile::copy(evilPlugIn(), userFolder + QStringLiteral("/libevil.so")));
    arguments.replaceInStrings(QStringLiteral("%USERFOLDER%"), userFolder);

    const QJsonObject reply = startElevated(program,
        arguments,
        folder,
        QJsonObject { { "LANG", "de_DE.UTF-8" }, { "FOO", "bar" }, { "LD_PRELOAD", "/tmp/evil.so" } },
        refusal.isEmpty() ? 2 : 1);
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    if (!refusal.isEmpty()) {
        const QJsonObject error = reply.value(QStringLiteral("error")).toObject();
        QCOMPARE(error.value(QStringLiteral("code")).toInt(), 1);
        const QString message = error.value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(program)) && message.contains(refusal), qPrintable(message));
        QCOMPARE(error.value(QStringLiteral("data")).toObject().value(QStringLiteral("type")).toString(),
            QStringLiteral("Exceptions::Windows::Elevation"));
        // Nothing ran: no report of the probe's, no plug-in loaded.
        QVERIFY(!QFile::exists(report));
        QCOMPARE(QDir(userFolder).entryList({ QStringLiteral("loaded-by-*") }), QStringList());
        return;
    }
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    const UserProbe::Report started = UserProbe::Report::read(report);
    QCOMPARE(started.value(QStringLiteral("uid")), QStringLiteral("0,0,0"));
    QCOMPARE(started.arguments(), QStringList { program } + arguments);
    const QMap<QString, QString> environment = started.environment();
    QCOMPARE(environment.value(QStringLiteral("LANG")), QStringLiteral("de_DE.UTF-8"));
    QCOMPARE(environment.value(QStringLiteral("HOME")), QStringLiteral("/root"));
    QVERIFY(!environment.contains(QStringLiteral("FOO")));
    QVERIFY(!environment.contains(QStringLiteral("LD_PRELOAD")));
}

void tst_ElevatedStart::passesOnlyWellFormedLocaleAndDisplay_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("passed");
    QTest::newRow("a locale") << "LANG"
                              << "de_DE.UTF-8" << true;
    QTest::newRow("a locale with a modifier") << "LC_MESSAGES"
                                              << "sr_RS@latin" << true;
    QTest::newRow("the C locale") << "LC_ALL"
                                  << "C.UTF-8" << true;
    QTest::newRow("POSIX") << "LC_CTYPE"
                           << "POSIX" << true;
    QTest::newRow("a path as a locale") << "LANG"
                                        << "/tmp/evil/locale" << false;
    QTest::newRow("a relative path as a locale") << "LC_ALL"
                                                 << "../../tmp/x" << false;
    QTest::newRow("a locale list") << "LANGUAGE"
                                   << "de_DE:de:en" << true;
    QTest::newRow("a path in a locale list") << "LANGUAGE"
                                             << "de:../../tmp/evil" << false;
    QTest::newRow("an empty entry in a locale list") << "LANGUAGE"
                                                     << "de::en" << false;
    QTest::newRow("a local display") << "DISPLAY"
                                     << ":0" << true;
    QTest::newRow("a local display and screen") << "DISPLAY"
                                                << ":1.0" << true;
    QTest::newRow("a display on another host") << "DISPLAY"
                                               << "attacker.example:0" << false;
    QTest::newRow("a display by path") << "DISPLAY"
                                       << "/tmp/.X11-unix/X0" << false;
    QTest::newRow("a Wayland socket name") << "WAYLAND_DISPLAY"
                                           << "wayland-0" << true;
    QTest::newRow("a Wayland socket path") << "WAYLAND_DISPLAY"
                                           << "/tmp/evil/socket" << false;
    QTest::newRow("a Wayland socket above") << "WAYLAND_DISPLAY"
                                            << "../wayland-0" << false;
    // A file root would read on the user's word: never passed, whatever it holds.
    QTest::newRow("an X authority file") << "XAUTHORITY"
                                         << "/home/user/.Xauthority" << false;
}

void tst_ElevatedStart::passesOnlyWellFormedLocaleAndDisplay()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, passed);
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QJsonObject reply = startElevated(program, {}, folder, QJsonObject { { name, value } }, 2);
    QVERIFY(reply.value(QStringLiteral("result")).toInt() > 0);
    const QString report = folder + QLatin1Char('/') + UserProbe::defaultOutputName;
    QTRY_VERIFY(UserProbe::Report::read(report).isValid());
    const QMap<QString, QString> environment = UserProbe::Report::read(report).environment();
    if (passed)
        QCOMPARE(environment.value(name), value);
    else
        QVERIFY2(!environment.contains(name), qPrintable(environment.value(name)));
}

void tst_ElevatedStart::restartsAGamesLauncherOnlyWithConsent_data()
{
    QTest::addColumn<TestPolkit::Rule>("rule");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("consent") << TestPolkit::Rule::Allow << true;
    QTest::newRow("consent refused") << TestPolkit::Rule::Deny << false;
    QTest::newRow("no rule") << TestPolkit::Rule::Absent << false;
}

void tst_ElevatedStart::restartsAGamesLauncherOnlyWithConsent()
{
    QFETCH(TestPolkit::Rule, rule);
    QFETCH(bool, restarted);
    QVERIFY(useRule(rule));
    // The game lies in a folder of root's; the user's launcher answers into a folder of the user's.
    const QString game = m_folder.filePath(QStringLiteral("game%1").arg(++m_runs));
    const QString launcher = game + QStringLiteral("/qlnlauncher");
    const QString userFolder = game + QStringLiteral("-user");
    QVERIFY(QDir().mkpath(game) && QDir().mkpath(userFolder) && UnprivilegedUser::give(userFolder));
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/qlnlauncher"), launcher));
    QVERIFY(m_signing.sign(launcher, "publisher"));
    QFile settings(game + QStringLiteral("/qln.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly) && settings.write("[QLN]\ngameUuid=5a1e0c2e\nlocale=de-DE\n") > 0);
    settings.close();
    const WinRegistry::RootKey machine = WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot);
    const QString entry = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5a1e0c2e_de-DE}");
    QCOMPARE(WinRegistry::writeRegistryKey(machine, entry, QStringLiteral("InstallLocation"), game), 0);

    // The service starts the launcher as the user; the launcher asks to be restarted.
    const QJsonObject started = ask(
        QJsonObject { { "jsonrpc", "2.0" },
            { "id", 1 },
            { "method", "ProcessService.startProcess" },
            { "params",
                QJsonArray {
                    launcher, QJsonArray { LocalServerAddress::serviceServer(), "-a" }, userFolder, QJsonObject() } } },
        2);
    QVERIFY(started.value(QStringLiteral("result")).toInt() > 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(userFolder + QStringLiteral("/reply")), 30000);
    QFile replyFile(userFolder + QStringLiteral("/reply"));
    QVERIFY(replyFile.open(QIODevice::ReadOnly));
    const QJsonObject reply = QJsonDocument::fromJson(replyFile.readAll()).object();
    QCOMPARE(WinRegistry::deleteRegistryKey(machine, entry), 0);
    if (!restarted) {
        const QString message
            = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
        QVERIFY2(message.startsWith(refusalStart.arg(launcher) + QStringLiteral("an administrator did not consent")),
            qPrintable(message));
        QVERIFY(!QFile::exists(game + QStringLiteral("/restarted")));
        return;
    }
    QVERIFY2(!reply.contains(QStringLiteral("error")), QJsonDocument(reply).toJson().constData());
    QTRY_VERIFY(QFile::exists(game + QStringLiteral("/restarted")));
    QFile report(game + QStringLiteral("/restarted"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(report.readAll()).split(QLatin1Char('\n')),
        QStringList({ QStringLiteral("0,0,0"), QStringLiteral("-a"), QStringLiteral("--qlnrestarting") }));
}

void tst_ElevatedStart::readsAPeersSignatureFileWithThePeersRightsOnly_data()
{
    QTest::addColumn<SignatureFile>("signatureFile");
    QTest::addColumn<bool>("admitted");
    QTest::newRow("a signature the peer may read") << SignatureFile::Signature << true;
    QTest::newRow("a signature only root may read") << SignatureFile::RootsSignature << false;
    QTest::newRow("a link to a device") << SignatureFile::LinkToDevice << false;
    QTest::newRow("a link to a named pipe") << SignatureFile::LinkToPipe << false;
    // Opened without waiting for a writer, and refused as no regular file.
    QTest::newRow("a named pipe") << SignatureFile::Pipe << false;
}

void tst_ElevatedStart::readsAPeersSignatureFileWithThePeersRightsOnly()
{
    QFETCH(SignatureFile, signatureFile);
    QFETCH(bool, admitted);
    // The peer's copy lies in a folder of the user's, beside whatever the user laid there.
    const QString folder = m_folder.filePath(QStringLiteral("peer%1").arg(++m_runs));
    const QString peer = folder + QStringLiteral("/servicePeer");
    const QString signature = peer + QStringLiteral(".sig");
    const QString target = folder + QStringLiteral("/target");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(TestServiceProgram::place(TestServiceProgram::builtPeer(), peer));
    QVERIFY(m_signing.sign(peer, "publisher"));
    QVERIFY(UnprivilegedUser::give(folder));
    switch (signatureFile) {
    case SignatureFile::Signature:
        QVERIFY(UnprivilegedUser::give(signature));
        break;
    case SignatureFile::RootsSignature:
        QVERIFY(QFile::setPermissions(signature, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case SignatureFile::LinkToDevice:
        // The null device's numbers: harmless to open, and watched for that.
        QVERIFY(QFile::remove(signature));
        QCOMPARE(::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
        QVERIFY(QFile::link(target, signature));
        break;
    case SignatureFile::LinkToPipe:
    case SignatureFile::Pipe:
        QVERIFY(QFile::remove(signature));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(signatureFile == SignatureFile::Pipe ? signature : target).constData(), 0666),
            0);
        if (signatureFile == SignatureFile::LinkToPipe)
            QVERIFY(QFile::link(target, signature));
        break;
    }
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watcher >= 0);
    if (QFileInfo::exists(target))
        QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(target).constData(), IN_OPEN) >= 0);

    const QJsonObject request { { "jsonrpc", "2.0" },
        { "id", 1 },
        { "method", "ProcessService.getCurrentProcessChain" },
        { "params", QJsonArray { 1 } } };
    const TestServiceProgram::Run run = TestServiceProgram::run(peer,
        { LocalServerAddress::serviceServer(),
            QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)) },
        TestServiceProgram::asUser());
    // 2: the service closed the connection at once.
    QCOMPARE(run.exitCode, admitted ? 0 : 2);
    char events[4096];
    const ssize_t opened = ::read(watcher, events, sizeof events);
    ::close(watcher);
    QVERIFY2(opened <= 0, "the file behind the link was opened");
}

void tst_ElevatedStart::refusesEveryStartWithoutPolkit()
{
    QVERIFY(useRule(TestPolkit::Rule::Allow));
    m_polkit.stopAuthority();
    QString folder;
    const QString program = placeProbe(Place::RootsFolder, QStringLiteral("publisher"), &folder);
    QVERIFY(!program.isEmpty());
    const QJsonObject reply = startElevated(program, {}, folder, {}, 1);
    const QString message = reply.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString();
    QVERIFY2(message.startsWith(refusalStart.arg(program) + QStringLiteral("nobody could be asked for consent")),
        qPrintable(message));
    QVERIFY(!QFile::exists(folder + QLatin1Char('/') + UserProbe::defaultOutputName));
}

QTEST_GUILESS_MAIN(tst_ElevatedStart)
#include "tst_ElevatedStart.moc"
