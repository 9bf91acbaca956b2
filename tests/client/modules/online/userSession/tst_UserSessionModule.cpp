/*
 * Runs the user session module on real files, plain or encrypted, and checks which file it picks,
 * what it hands out and which files it deletes. A test usually writes its files first, then builds
 * the modules with createModules(), sets the viewed game or environment, and asks legacyToken() or
 * userSession(). Those two calls make the module look for a file, so their order matters: what a
 * run has read decides what a logout may delete and whether a token is read again. init() empties
 * the session folder and starts a log capture; cleanup() takes the modules down.
 */
#include "client/modules/online/userSession/UserSessionModule.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "shared/encryption/Encryptor.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <optional>

#include <log4cxx/logger.h>
#include <memory>

namespace {

// Serves both as the salt of the test files and as the first hardware id in createModules(); that
// match is what makes a ThisMachine file readable.
const QByteArray machineId = QByteArrayLiteral("8d4bd08d");
// Given to the encryption module as the second hardware id, yet a file encrypted with it must stay
// unreadable.
const QByteArray otherMachineId = QByteArrayLiteral("1f2e3d4c");
const QString game = QStringLiteral("4b1c7e9a-0d2f-4c3b-8a5e-6f7d9c1b3e2a");

// Passing QJsonValue::Undefined leaves the key out altogether, which the module treats differently
// from a false or mistyped value. The default token contains "s3cr3t" so that a test can search
// the log for it.
QByteArray sessionJson(const QJsonValue& rememberMe, const QJsonValue& token = QStringLiteral("s3cr3t-token"))
{
    QJsonObject session { { "email", "player@example.org" } };
    if (!rememberMe.isUndefined())
        session.insert("rememberMe", rememberMe);
    if (!token.isUndefined())
        session.insert("token", token);
    // The "user" key beside "session" shows that userSession() returns the whole document and not
    // just its inner object.
    return QJsonDocument(QJsonObject { { "session", session }, { "user", "player" } }).toJson(QJsonDocument::Compact);
}

// Makes file content as a client on the machine with this id would store it: the id is the salt of
// the encryption.
QByteArray encrypted(const QByteArray& salt, const QByteArray& plain)
{
    Shared::Encryption::Encryptor encryptor(nullptr);
    encryptor.initializeWithSaltString(salt);
    return encryptor.encrypt(plain);
}

// How a row's content is put on disk: as it is, or encrypted with the id that the modules get
// first or with the other one.
enum class Storage {
    Plain,
    ThisMachine,
    OtherMachine,
};

}
// Lets the enum be a test data column. The macro specializes a Qt template, so it has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Storage)

// The module with the real file-system and encryption modules, on session files where the earlier client keeps
// them in this run's data folder.
class tst_UserSessionModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readsTheStoredSession_data();
    void readsTheStoredSession();
    void keepsASessionItCannotReadNow_data();
    void keepsASessionItCannotReadNow();
    void handsTheTokenOutByTheRememberMeRules_data();
    void handsTheTokenOutByTheRememberMeRules();
    void showsThePageTheTokenOnlyWhereItMayHaveIt_data();
    void showsThePageTheTokenOnlyWhereItMayHaveIt();
    void logsInAndOut();
    void logoutWithoutAReadSessionLeavesEveryFile_data();
    void logoutWithoutAReadSessionLeavesEveryFile();
    void choosesTheSessionFile_data();
    void choosesTheSessionFile();
    void keepsTheChosenFile();
    void looksForAnotherFileAfterDeletingABadOne();
    void sessionFolderFollowsTheEnvironment();

private:
    QString folder(const QString& environment = QString()) const;
    // Writes a session file, modified the given number of minutes ago.
    void writeSession(
        const QString& name, const QByteArray& content, int minutesAgo = 0, const QString& environment = QString());
    void createModules(bool withMachineKey = true);

    // The pointers turn null when their modules are deleted, so cleanup() can also run when a test
    // ended before it created any.
    QPointer<Modules::FileSystem::FileSystemModule> m_fileSystem;
    QPointer<EncryptionModule> m_encryption;
    QPointer<UserSessionModule> m_module;
    // Optional, so that a capture can start anew in init() and end in cleanup(); no test sees the
    // messages of another.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_UserSessionModule::initTestCase()
{
    // Logging is set up once, before init() attaches the first capture.
    Logging::ensureInitialized();
}

void tst_UserSessionModule::init()
{
    // Session files of an earlier row would otherwise take part in the choice of the oldest file.
    // A folder that does not exist counts as removed.
    QVERIFY(QDir(folder()).removeRecursively());
    m_log.emplace();
}

void tst_UserSessionModule::cleanup()
{
    // The modules go in the reverse order of their creation, the session module before the two it
    // works with, and the log capture ends after them.
    delete m_module;
    delete m_encryption;
    delete m_fileSystem;
    m_log.reset();
}

QString tst_UserSessionModule::folder(const QString& environment) const
{
    // The earlier client's data folder, as it made it.
    const QString sessions = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Zerkanhq/RUXClientQX2/userSessions";
    // An environment is a subfolder of the session folder. Passing ".." therefore names the parent
    // folder, which choosesTheSessionFile() uses to put a file outside.
    return environment.isEmpty() ? sessions : sessions + '/' + environment;
}

void tst_UserSessionModule::writeSession(
    const QString& name, const QByteArray& content, int minutesAgo, const QString& environment)
{
    QVERIFY(QDir().mkpath(folder(environment)));
    QFile file(folder(environment) + '/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    // Written out first, or closing the file would make it new again.
    QVERIFY(file.flush());
    // The age decides between several candidates, so it is set explicitly: 9 minutes ago means 540
    // seconds before now.
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
}

// Without the machine key, the modules are in the state before the hardware ids are known; a test
// can supply them later with setHardwareIds().
void tst_UserSessionModule::createModules(bool withMachineKey)
{
    ModuleRegistry* registry = ModuleRegistry::instance().data();
    m_fileSystem = new Modules::FileSystem::FileSystemModule(registry);
    m_encryption = new EncryptionModule(registry);
    // A fixed installation id keeps the run independent of the machine it runs on.
    m_encryption->setInstallationIdSource([] { return QStringLiteral("12345678-9abc-def0-1234-56789abcdef0"); });
    m_encryption->initialize();
    if (withMachineKey)
        m_encryption->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(otherMachineId));
    m_module = new UserSessionModule(registry);
}

void tst_UserSessionModule::readsTheStoredSession_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Storage>("storage");
    // True when the content is expected back and the file is expected to stay; false when the
    // result is empty and the file is deleted.
    QTest::addColumn<bool>("read");

    const QByteArray session = sessionJson(true);
    QTest::newRow("plain") << session << Storage::Plain << true;
    QTest::newRow("encrypted on this machine") << session << Storage::ThisMachine << true;
    QTest::newRow("encrypted on another machine") << session << Storage::OtherMachine << false;
    QTest::newRow("garbage") << QByteArray("\x01\x02 not a session \xff", 20) << Storage::Plain << false;
    QTest::newRow("empty") << QByteArray() << Storage::Plain << false;
    // Valid JSON, but with a list at the top instead of an object, so it cannot be a session even
    // though one is nested in it.
    QTest::newRow("array") << QByteArray("[{\"session\":{}}]") << Storage::Plain << false;
    // The same rule has to hold for content that decrypts without trouble.
    QTest::newRow("array, encrypted") << QByteArray("[1,2]") << Storage::ThisMachine << false;
}

void tst_UserSessionModule::readsTheStoredSession()
{
    QFETCH(QByteArray, content);
    QFETCH(Storage, storage);
    QFETCH(bool, read);

    const QByteArray stored = storage == Storage::Plain
        ? content
        : encrypted(storage == Storage::ThisMachine ? machineId : otherMachineId, content);
    // No game is viewed in this test, so the one file in the folder is the candidate whatever its
    // name.
    writeSession(game + "_eu", stored);
    createModules();

    const QVariantMap session = m_module->userSession();
    QCOMPARE(session, read ? QJsonDocument::fromJson(content).object().toVariantMap() : QVariantMap());
    // What cannot be a session goes; a session stays.
    QCOMPARE(QFile::exists(folder() + '/' + game + "_eu"), read);
    // A failed read is reported with exactly one error line, a successful one with none.
    QCOMPARE(m_log->linesWithLevel().filter("ERROR Could not read session file: ").size(), read ? 0 : 1);
    QVERIFY(m_log->messages().filter("s3cr3t").isEmpty());
}

// Both rows are failures that say nothing about the content, so the file must survive them, unlike
// the unreadable files of readsTheStoredSession().
void tst_UserSessionModule::keepsASessionItCannotReadNow_data()
{
    QTest::addColumn<bool>("readError");
    QTest::newRow("no machine key yet") << false;
    QTest::newRow("read error") << true;
}

void tst_UserSessionModule::keepsASessionItCannotReadNow()
{
    QFETCH(bool, readError);
    // With a legacy game, the file is found by its own name: the id string ending in "_eu" leads
    // to the file ending in "-eu". The link in the second row needs this, as the search through
    // the folder passes links over.
    const QString legacyGame = UserSessionModule::legacyTokenGameIds().at(0);
    const QString path = folder() + '/' + legacyGame + "-eu";
    QVERIFY(QDir().mkpath(folder()));
    if (readError) {
        // A file that even root cannot read: the memory of the reading process at address 0.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), path));
    } else {
        writeSession(legacyGame + "-eu", encrypted(machineId, sessionJson(true)));
    }
    // The read error row has the key, so that reading is the one thing that can fail there; the
    // other row lacks just the key.
    createModules(readError);
    m_module->setViewedGame(legacyGame, legacyGame + "_eu");

    QCOMPARE(m_module->userSession(), QVariantMap());
    QCOMPARE(m_module->legacyToken(), QString());
    // One error from userSession() and one from legacyToken(): the failure is not remembered, and
    // the second call tries the file again.
    QCOMPARE(m_log->linesWithLevel().filter("ERROR Could not read session file: ").size(), 2);
    // isSymLink() looks at the link itself, while exists() would follow it to its target.
    QVERIFY(QFileInfo(path).isSymLink() || QFileInfo::exists(path));
    if (readError)
        return;
    // Once the key is there, the same file is read.
    m_encryption->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(otherMachineId));
    // The module is the same one that answered with an empty token before, so that answer must not
    // have been final.
    QCOMPARE(m_module->legacyToken(), QStringLiteral("s3cr3t-token"));
}

void tst_UserSessionModule::handsTheTokenOutByTheRememberMeRules_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QString>("firstToken");
    // Whether the first answer stands for the rest of the run, whatever the file says then.
    QTest::addColumn<bool>("final");

    const QString token = QStringLiteral("s3cr3t-token");
    QTest::newRow("remembered") << sessionJson(true) << token << true;
    QTest::newRow("not remembered") << sessionJson(false) << QString() << true;
    // Only the JSON boolean true counts as remembered. The text "true" and the number 1 are
    // refused, and that refusal is final.
    QTest::newRow("remembered as a text") << sessionJson(QStringLiteral("true")) << QString() << true;
    QTest::newRow("remembered as a number") << sessionJson(1) << QString() << true;
    QTest::newRow("token no text") << sessionJson(true, 42) << QString() << true;
    // From here on a key or the session object is missing or unusable. The answer is empty too,
    // but the module has decided nothing and reads the file again at the next call.
    QTest::newRow("no remember me") << sessionJson(QJsonValue::Undefined) << QString() << false;
    QTest::newRow("no token") << sessionJson(true, QJsonValue::Undefined) << QString() << false;
    QTest::newRow("no session") << QByteArray("{\"user\":\"player\"}") << QString() << false;
    QTest::newRow("session no object") << QByteArray("{\"session\":\"x\"}") << QString() << false;
}

void tst_UserSessionModule::handsTheTokenOutByTheRememberMeRules()
{
    QFETCH(QByteArray, first);
    QFETCH(QString, firstToken);
    QFETCH(bool, final);

    writeSession(game, first);
    createModules();
    QCOMPARE(m_module->legacyToken(), firstToken);

    const QByteArray later = QJsonDocument(
        QJsonObject { { "session", QJsonObject { { "token", "later-token" }, { "rememberMe", true } } } })
                                 .toJson();
    // The new file would give out its token on a first read. After "not remembered" the answer
    // still stays empty, while after "no token" it becomes "later-token".
    writeSession(game, later);
    QCOMPARE(m_module->legacyToken(), final ? firstToken : QStringLiteral("later-token"));
    // Both token values contain this word, so one search covers them; a message that merely uses
    // the word would fail as well.
    QVERIFY(m_log->messages().filter("token").isEmpty());
}

void tst_UserSessionModule::showsThePageTheTokenOnlyWhereItMayHaveIt_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("withToken");
    QTest::newRow("remembered") << sessionJson(true) << true;
    QTest::newRow("not remembered") << sessionJson(false) << false;
    QTest::newRow("remembered as a text") << sessionJson(QStringLiteral("yes")) << false;
    // A missing rememberMe hides the token here just as false does, although legacyToken() leaves
    // that case open.
    QTest::newRow("no remember me") << sessionJson(QJsonValue::Undefined) << false;
}

void tst_UserSessionModule::showsThePageTheTokenOnlyWhereItMayHaveIt()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, withToken);
    writeSession(game, content);
    createModules();

    QVariantMap expected = QJsonDocument::fromJson(content).object().toVariantMap();
    QVariantMap session = expected.value("session").toMap();
    if (!withToken)
        session.remove("token");
    // value() gave a copy, so the shortened session has to be put back. Everything but the token
    // is expected unchanged, rememberMe and the email included.
    expected.insert("session", session);
    QCOMPARE(m_module->userSession(), expected);
}

void tst_UserSessionModule::logsInAndOut()
{
    writeSession(game, sessionJson(true));
    createModules();
    QSignalSpy changed(m_module.data(), &IUserSessionModule::loginStatusChanged);

    m_module->setLoggedIn(true);
    // Setting the same state again must not emit the signal a second time.
    m_module->setLoggedIn(true);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QVERIFY(m_module->isLoggedIn());

    // Logging out removes only a session file this run found: none was read, so none goes.
    m_module->setLoggedIn(false);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QVERIFY(QFile::exists(folder() + '/' + game));
    // This call reads the file and so makes it the one this run found, which is what lets the next
    // logout delete it.
    QCOMPARE(m_module->legacyToken(), QStringLiteral("s3cr3t-token"));
    // Logged in again first, so that the logout below is a real change of state.
    m_module->setLoggedIn(true);
    m_module->setLoggedIn(false);
    QVERIFY(!QFile::exists(folder() + '/' + game));

    // A token that was handed out is forgotten, and not read again.
    writeSession(game, sessionJson(true));
    // legacyToken() stays empty although a good file is back, while userSession() reads that file
    // anew and shows its token.
    QCOMPARE(m_module->legacyToken(), QString());
    QCOMPARE(
        m_module->userSession().value("session").toMap().value("token").toString(), QStringLiteral("s3cr3t-token"));
}

void tst_UserSessionModule::logoutWithoutAReadSessionLeavesEveryFile_data()
{
    QTest::addColumn<QString>("viewedGame");
    QTest::newRow("no game viewed") << QString();
    QTest::newRow("a game viewed") << game;
}

void tst_UserSessionModule::logoutWithoutAReadSessionLeavesEveryFile()
{
    QFETCH(QString, viewedGame);
    const QString other = QStringLiteral("9e8d7c6b-5a49-4382-b1a0-f9e8d7c6b5a4");
    // This file is older, so it would be the candidate without a viewed game, and the other file
    // with one. Each row thus puts a different file at risk.
    writeSession(other, sessionJson(true, "other"), 9);
    writeSession(game, sessionJson(true, "viewed"), 5);
    createModules();
    m_module->setViewedGame(viewedGame, QString());

    m_module->setLoggedIn(true);
    m_module->setLoggedIn(false);
    // Asking for the deletion directly must spare the files too, as nothing was read before.
    m_module->deleteSession();
    QVERIFY(QFile::exists(folder() + '/' + other));
    QVERIFY(QFile::exists(folder() + '/' + game));
}

void tst_UserSessionModule::choosesTheSessionFile_data()
{
    QTest::addColumn<QString>("platformGameId");
    QTest::addColumn<QString>("idString");
    // Name, minutes since it was modified.
    QTest::addColumn<QList<QPair<QString, int>>>("files");
    // The chosen file's name; empty for none.
    QTest::addColumn<QString>("chosen");

    const QString legacyGame = UserSessionModule::legacyTokenGameIds().at(1);
    const QString other = QStringLiteral("9e8d7c6b-5a49-4382-b1a0-f9e8d7c6b5a4");
    using Files = QList<QPair<QString, int>>;
    // The largest number of minutes wins: "a" with 9 over "b" with 5 and "c" with 1.
    QTest::newRow("no game, the oldest") << QString() << QString() << Files { { "b", 5 }, { "a", 9 }, { "c", 1 } }
                                         << QStringLiteral("a");
    QTest::newRow("the game's, the oldest")
        << game << QString() << Files { { other + "_eu", 60 }, { game + "_eu", 5 }, { game + "_us", 9 } }
        << game + "_us";
    QTest::newRow("the game's in any case")
        << game << QString() << Files { { game.toUpper() + "_eu", 5 } } << game.toUpper() + "_eu";
    QTest::newRow("none of the game's") << game << QString() << Files { { other + "_eu", 5 } } << QString();
    // The id string's underscores become hyphens, "_eu_west" giving "-eu-west". That file is
    // chosen though it is 1 minute old and the other 60: a legacy game's own file goes before the
    // oldest.
    QTest::newRow("a legacy game's own file")
        << legacyGame << legacyGame + "_eu_west"
        << Files { { legacyGame + "_old", 60 }, { legacyGame + "-eu-west", 1 } } << legacyGame + "-eu-west";
    // An upper-case id still counts as the legacy game, and without an own file the choice falls
    // back to the files that begin with the game's id.
    QTest::newRow("a legacy game without its own file")
        << legacyGame.toUpper() << legacyGame + "_eu" << Files { { legacyGame + "_old", 60 } } << legacyGame + "_old";
    // The test puts a real file at that place outside the folder, so following the id would return
    // its token instead of the one from the "_x" file.
    QTest::newRow("a legacy game's id out of the folder")
        << legacyGame << QStringLiteral("../outside") << Files { { legacyGame + "_x", 1 } } << legacyGame + "_x";
    // The id has to be taken literally; as a wildcard it would match "a".
    QTest::newRow("a game id that is a pattern")
        << QStringLiteral("*") << QString() << Files { { "a", 1 } } << QString();
    // A semicolon separates name filters in Qt, so an id split there would match "a" through its
    // second half.
    QTest::newRow("a game id of two patterns") << game + ";a" << QString() << Files { { "a", 1 } } << QString();
    QTest::newRow("no file") << QString() << QString() << Files {} << QString();
}

void tst_UserSessionModule::choosesTheSessionFile()
{
    QFETCH(QString, platformGameId);
    QFETCH(QString, idString);
    using Files = QList<QPair<QString, int>>;
    // The alias is needed because the comma inside the type would split the macro's arguments.
    QFETCH(Files, files);
    QFETCH(QString, chosen);

    // The token of each file is its own name, so the token handed out tells which file was chosen.
    for (const auto& file : files)
        writeSession(file.first, sessionJson(true, file.first), file.second);
    // Needed for the row without files: the paths below go through this folder and "..", so it has
    // to exist.
    QVERIFY(QDir().mkpath(folder()));
    // Neither a link nor a hidden file is a session, nor anything outside the folder; all are older than the rest.
    writeSession("outside", sessionJson(true, "outside"), 99, "..");
    QVERIFY(QFile::link(folder() + "/../outside", folder() + "/0-link"));
    writeSession(".hidden", sessionJson(true, "hidden"), 99);
    // Its name sorts before the others, so a choice that took folders for files would run into it.
    QVERIFY(QDir(folder()).mkdir("00-folder"));
    createModules();
    m_module->setViewedGame(platformGameId, idString);

    QCOMPARE(m_module->legacyToken(), chosen);
}

void tst_UserSessionModule::keepsTheChosenFile()
{
    const QString other = QStringLiteral("9e8d7c6b-5a49-4382-b1a0-f9e8d7c6b5a4");
    // Without rememberMe the first answer is not final, so the module will read its file again,
    // and the test can see which one that is.
    writeSession(game, sessionJson(QJsonValue::Undefined, "first"), 5);
    writeSession(other, sessionJson(true, "other"), 9);
    createModules();
    m_module->setViewedGame(game, QString());
    // The file is chosen in this call, while its game is the viewed one.
    QCOMPARE(m_module->legacyToken(), QString());
    // Another game is viewed: the file found stays the session's until it is deleted.
    m_module->setViewedGame(other, QString());
    // The token is now allowed. If the module searched again for the viewed game, it would answer
    // "other" instead of "first".
    writeSession(game, sessionJson(true, "first"), 5);
    QCOMPARE(m_module->legacyToken(), QStringLiteral("first"));
    m_module->deleteSession();
    QVERIFY(!QFile::exists(folder() + '/' + game));
    QVERIFY(QFile::exists(folder() + '/' + other));
    // With the first file gone, a new search follows the game viewed now. userSession() is asked
    // because legacyToken() would stay empty after a token was handed out and its session deleted.
    QCOMPARE(m_module->userSession().value("session").toMap().value("token").toString(), QStringLiteral("other"));
}

void tst_UserSessionModule::looksForAnotherFileAfterDeletingABadOne()
{
    writeSession("a", "garbage", 9);
    writeSession("b", sessionJson(true, "second"), 5);
    createModules();
    // "a" is older and therefore tried first. One call tries one file: it deletes the bad one and
    // answers empty instead of moving on to "b".
    QCOMPARE(m_module->legacyToken(), QString());
    QVERIFY(!QFile::exists(folder() + "/a"));
    QCOMPARE(m_module->legacyToken(), QStringLiteral("second"));
}

void tst_UserSessionModule::sessionFolderFollowsTheEnvironment()
{
    // Lies in the base folder, so it would be read if the environment name were ignored.
    writeSession("production", sessionJson(true, "production"));
    writeSession("integration", sessionJson(true, "integration"), 0, "Integration");
    createModules();
    m_module->setEnvironmentName(QStringLiteral("Integration"));
    QCOMPARE(m_module->sessionFolder(), folder("Integration"));
    QCOMPARE(m_module->legacyToken(), QStringLiteral("integration"));

    // Fresh modules and an empty folder within the same test function, for the second half, where
    // no environment name is set and the base folder applies. The test framework later runs
    // cleanup() for this second set.
    cleanup();
    init();
    writeSession("production", sessionJson(true, "production"));
    createModules();
    QCOMPARE(m_module->sessionFolder(), folder());
    QCOMPARE(m_module->legacyToken(), QStringLiteral("production"));
}

QTEST_GUILESS_MAIN(tst_UserSessionModule)
#include "tst_UserSessionModule.moc"
