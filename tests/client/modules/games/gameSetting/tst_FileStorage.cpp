/*
 * Checks that FileStorage keeps each value of a game in an encrypted file of its own, and what it
 * does when permissions, encryption or odd names get in the way. init() points the programdata
 * variable at a new temporary folder, puts an EncryptionModule with a fixed installation id into
 * the module registry and starts a log capture. The tests write and read through FileStorage and
 * judge it by the value read back, the files on disk and the messages from errors(). Variable,
 * registry and log belong to the whole process, so cleanup() has to reset them after each row.
 */
#include "client/modules/games/gameSetting/FileStorage.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include <functional>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <memory>

namespace {

const QString gameId = QStringLiteral("0b5c6a1e-3f5d-4d0b-9a7e-2c1f4e8d9b10");
// Both tokens contain the word "secret", which the round-trip test searches for in the raw file to
// show that it holds no plain text.
const QVariantList knownBranches = { QVariantMap { { "name", "default" }, { "token", "secret-default-token" } },
    QVariantMap { { "name", "beta" }, { "token", "secret-beta-token" } } };

// What the test's service does when FileStorage asks it for access after a refused write.
enum class Grant {
    // The grant removes what refused the write.
    Helps,
    // The service answers, but the write is refused again.
    DoesNotHelp,
    // The service call fails.
    Fails,
};

}
// addColumn() and QFETCH need the type known to Qt's meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Grant)

// The encrypted per-game files, with the real installation-id encryptor, in a storage root of the test's own.
class tst_FileStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTripThroughTheEncryptor_data();
    void roundTripThroughTheEncryptor();
    void firstWriteCreatesTheGameFolder();
    void overwritesAReadOnlyFile();
    void regionsNeverShareAFile_data();
    void regionsNeverShareAFile();
    void readsNothingWhereNothingIsStored();
    void anotherInstallationCannotRead();
    void refusedWriteIsGrantedAndRetriedOnce_data();
    void refusedWriteIsGrantedAndRetriedOnce();
    void failedEncryptionKeepsTheStoredValue_data();
    void failedEncryptionKeepsTheStoredValue();
    void needsAnAbsoluteStorageRoot_data();
    void needsAnAbsoluteStorageRoot();
    void withoutAFolderNamedKeepsTheFilesInTheUsersDataFolder();
    void refusesNamesThatLeaveTheStorageRoot_data();
    void refusesNamesThatLeaveTheStorageRoot();

private:
    Game* makeGame(bool coupled, const QString& region, const QString& platformGameId = gameId);
    EncryptionModule* makeEncryption(const QString& installationId);
    QString folderOf(const QString& region = QString()) const;
    QStringList errors() const;

    std::unique_ptr<QTemporaryDir> m_programData;
    // The registry is the parent and tests also delete the module themselves; a QPointer turns
    // null then instead of dangling.
    QPointer<EncryptionModule> m_encryption;
    // Owns the games: a pointer from makeGame() is good until cleanup().
    QList<Game*> m_games;
    // Optional so that each row can start and end a capture of its own.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_FileStorage::initTestCase()
{
    Logging::ensureInitialized();
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getInfo());
}

void tst_FileStorage::init()
{
    m_programData = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function, so nothing is written without a folder
    // to write to.
    QVERIFY(m_programData->isValid());
    qputenv("programdata", m_programData->path().toLocal8Bit());
    m_encryption = makeEncryption(QStringLiteral("6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f"));
    // Started last, so messages from setting up the encryption do not count in errors().
    m_log.emplace();
}

void tst_FileStorage::cleanup()
{
    // Ends the capture first, so messages from the teardown are not recorded.
    m_log.reset();
    qDeleteAll(m_games);
    m_games.clear();
    for (QObject* module : ModuleRegistry::instance()->children())
        delete module;
    qunsetenv("programdata");
    // The round-trip test may set this spelling. Where variable names respect case it is a second
    // variable, which would otherwise leak into the next test.
    qunsetenv("ProgramData");
    m_programData.reset();
}

// The region and the platform game id become parts of the storage path, so tests can pass unusual
// ones to see what happens to them.
Game* tst_FileStorage::makeGame(bool coupled, const QString& region, const QString& platformGameId)
{
    auto* game = new Game;
    game->setPlatformGameId(platformGameId);
    game->setProductConfiguration({ { "coupled_client_server_locale", coupled } });
    game->setRegion(region);
    m_games << game;
    return game;
}

EncryptionModule* tst_FileStorage::makeEncryption(const QString& installationId)
{
    auto* encryption = new EncryptionModule(ModuleRegistry::instance().data());
    // The installation id decides what can be decrypted: a later module with the same id reads the
    // files of an earlier one, a module with another id does not. Two tests below build on that.
    encryption->setInstallationIdSource([installationId] { return installationId; });
    encryption->initialize();
    return encryption;
}

// Spells the expected path out instead of asking storageRoot(), so a changed layout makes the
// tests fail. Region "eu" gives a folder eu inside the game's folder; without a region it is the
// game's folder itself. It uses the fixed gameId, so it does not fit games made with another one.
QString tst_FileStorage::folderOf(const QString& region) const
{
    const QString folder = m_programData->path() + QStringLiteral("/Zerkanhq/Client/") + gameId;
    return region.isEmpty() ? folder : folder + QLatin1Char('/') + region;
}

QStringList tst_FileStorage::errors() const
{
    QStringList lines;
    // Keeps the order of the log, which tests using first() and last() depend on. Warnings and
    // lower levels are left out.
    for (const LogCapture::Record& record : m_log->records()) {
        if (record.level == QLatin1String("ERROR"))
            lines << record.message;
    }
    return lines;
}

void tst_FileStorage::roundTripThroughTheEncryptor_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("known branches") << "programdata" << QVariant(knownBranches);
    // Windows ignores the case of variable names and Linux does not, so the store has to find this
    // spelling as well.
    QTest::newRow("the variable in another letter case") << "ProgramData" << QVariant(knownBranches);
    // An empty list has to come back as a list, not as the invalid QVariant that stands for no
    // stored value.
    QTest::newRow("an empty list") << "programdata" << QVariant(QVariantList());
    // In UTF-8 the first letter takes two bytes and the euro sign three, so a wrong text encoding
    // on the way would show.
    QTest::newRow("a text") << "programdata" << QVariant(QStringLiteral("é\n\u20ac"));
}

void tst_FileStorage::roundTripThroughTheEncryptor()
{
    QFETCH(QString, variable);
    QFETCH(QVariant, value);
    // init() has set the lower-case spelling. It is removed so that the row's own spelling is the
    // only one there.
    qunsetenv("programdata");
    qputenv(variable.toLatin1().constData(), m_programData->path().toLocal8Bit());
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    QCOMPARE(storage.storageRoot(), m_programData->path() + QStringLiteral("/Zerkanhq/Client"));

    storage.write(game, "knownBranches", value);

    QFile file(folderOf() + QStringLiteral("/knownBranches.encrypted"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // An empty file would pass the next check for no good reason.
    QVERIFY(!content.isEmpty());
    QVERIFY(!content.contains("secret"));
    QCOMPARE(storage.read(game, "knownBranches"), value);
    // A store made later (the next run of the client) reads it too.
    QCOMPARE(FileStorage().read(game, "knownBranches"), value);
}

void tst_FileStorage::firstWriteCreatesTheGameFolder()
{
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    const QString path = folderOf() + QStringLiteral("/knownBranches.encrypted");

    storage.write(game, "knownBranches", knownBranches);

    QVERIFY(QFileInfo(path).isFile());
    // The first write succeeds and still logs one error: the file does not exist yet, so its
    // read-only flag cannot be cleared. The second write finds the file and logs nothing.
    QCOMPARE(errors(), QStringList { QStringLiteral("Cannot disable read only on file %1.").arg(path) });
    m_log->clear();
    storage.write(game, "knownBranches", QVariantList());
    QCOMPARE(errors(), QStringList());
}

void tst_FileStorage::overwritesAReadOnlyFile()
{
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    const QString path = folderOf() + QStringLiteral("/knownBranches.encrypted");
    storage.write(game, "knownBranches", knownBranches);
    // Leaves reading for all and writing for nobody, which is mode 0444 on Linux.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    m_log->clear();

    storage.write(game, "knownBranches", QVariantList { knownBranches.first() });

    // An empty list also rules out the detour over the service, because a refused write logs an
    // error before it is retried.
    QCOMPARE(errors(), QStringList());
    QCOMPARE(storage.read(game, "knownBranches"), QVariant(QVariantList { knownBranches.first() }));
}

void tst_FileStorage::regionsNeverShareAFile_data()
{
    QTest::addColumn<bool>("coupled");
    // The expectations are the same for both rows: the region picks the folder whatever the
    // coupling setting says.
    QTest::newRow("coupled") << true;
    QTest::newRow("not coupled") << false;
}

void tst_FileStorage::regionsNeverShareAFile()
{
    QFETCH(bool, coupled);
    const Game* europe = makeGame(coupled, "eu");
    const Game* america = makeGame(coupled, "na");
    FileStorage storage;
    // Same key and branch name as for the other region and only a different token, so a shared or
    // mixed-up file shows in the comparison.
    const QVariantList americanBranches = { QVariantMap { { "name", "default" }, { "token", "na-token" } } };

    storage.write(europe, "knownBranches", knownBranches);
    storage.write(america, "knownBranches", americanBranches);

    QVERIFY(QFileInfo(folderOf("eu") + QStringLiteral("/knownBranches.encrypted")).isFile());
    QVERIFY(QFileInfo(folderOf("na") + QStringLiteral("/knownBranches.encrypted")).isFile());
    QCOMPARE(storage.read(europe, "knownBranches"), QVariant(knownBranches));
    QCOMPARE(storage.read(america, "knownBranches"), QVariant(americanBranches));
    // Nothing was written for this third region, and it must not be given the value of another
    // one.
    QCOMPARE(storage.read(makeGame(coupled, "kr"), "knownBranches"), QVariant());
}

void tst_FileStorage::readsNothingWhereNothingIsStored()
{
    const Game* game = makeGame(false, QString());
    FileStorage storage;

    // An invalid QVariant means that nothing is stored. The read does not throw, it only logs.
    QCOMPARE(storage.read(game, "knownBranches"), QVariant());

    QCOMPARE(errors(),
        QStringList { QStringLiteral("Could not read data from %1.")
                          .arg(folderOf() + QStringLiteral("/knownBranches.encrypted")) });
}

void tst_FileStorage::anotherInstallationCannotRead()
{
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    storage.write(game, "knownBranches", knownBranches);
    // The old module goes first, so the one with the other installation id is the only encryptor
    // in the registry.
    delete m_encryption;
    makeEncryption(QStringLiteral("0a0b0c0d-1e1f-4a2b-8c3d-4e5f6a7b8c9d"));
    m_log->clear();

    QCOMPARE(storage.read(game, "knownBranches"), QVariant());

    // The encryptor's own message, then nothing: the value is simply absent.
    const QStringList lines = errors();
    QVERIFY2(!lines.isEmpty(), "the failed decryption was not logged");
    QVERIFY(lines.size() <= 2);
    // This message belongs to a file that could not be read. Here the file is read and only its
    // decryption fails, so another message has to come first.
    QVERIFY(!lines.first().startsWith(QLatin1String("Could not read data from")));
}

void tst_FileStorage::refusedWriteIsGrantedAndRetriedOnce_data()
{
    QTest::addColumn<Grant>("grant");
    QTest::newRow("the grant helps") << Grant::Helps;
    QTest::newRow("the write is refused again") << Grant::DoesNotHelp;
    QTest::newRow("the service call fails") << Grant::Fails;
}

void tst_FileStorage::refusedWriteIsGrantedAndRetriedOnce()
{
    QFETCH(Grant, grant);
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    const QString path = folderOf() + QStringLiteral("/knownBranches.encrypted");
    // A folder where the file belongs: the file system refuses to replace it, whoever writes.
    QVERIFY(QDir().mkpath(path));
    // The registry is its parent, so cleanup() removes it together with the encryption module.
    auto* service = new TestClientServiceModule(ModuleRegistry::instance().data());
    // Captures locals by reference although the service lives on until cleanup(), so it must not
    // be called after this function has returned.
    service->grant = [&] {
        // Removing the folder clears the way for the second write. With DoesNotHelp neither branch
        // runs: the call succeeds, but the folder stays and the retry is refused like the first
        // attempt.
        if (grant == Grant::Helps)
            QVERIFY(QDir().rmdir(path));
        else if (grant == Grant::Fails)
            throw Exceptions::InternalError(
                QStringLiteral("Error calling method via RPC: denied (5)"), nullptr, ZK_SITE);
    };
    // Only messages of the write below are to be counted.
    m_log->clear();

    storage.write(game, "knownBranches", knownBranches);

    // The file's folder: on Linux a file is replaced by writing in its folder.
    QCOMPARE(service->granted, QStringList { folderOf() });
    const QString retrying
        = QStringLiteral("Could not write value to %1. Will try again with granted permissions").arg(path);
    const QStringList lines = errors();
    // A successful retry leaves just the notice about the first refusal, and the value is stored.
    if (grant == Grant::Helps) {
        QCOMPARE(lines, QStringList { retrying });
        QCOMPARE(storage.read(game, "knownBranches"), QVariant(knownBranches));
        return;
    }
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), retrying);
    // The final message carries the reason of the step that failed last: the text thrown by the
    // service when the grant failed, otherwise the message of the second write.
    const QString reason = grant == Grant::Fails ? QStringLiteral("Error calling method via RPC: denied (5)")
                                                 : QStringLiteral("Cannot write to file %1").arg(path);
    QCOMPARE(lines.last(), QStringLiteral("Could not write value to %1. (%2)").arg(path, reason));
    // The store must not clear away by itself what blocks the file.
    QVERIFY(QFileInfo(path).isDir());
}

void tst_FileStorage::failedEncryptionKeepsTheStoredValue_data()
{
    QTest::addColumn<bool>("withModule");
    QTest::newRow("encryptor not initialised") << true;
    QTest::newRow("no encryption module") << false;
}

void tst_FileStorage::failedEncryptionKeepsTheStoredValue()
{
    QFETCH(bool, withModule);
    const Game* game = makeGame(false, QString());
    FileStorage storage;
    const QString path = folderOf() + QStringLiteral("/knownBranches.encrypted");
    storage.write(game, "knownBranches", knownBranches);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Otherwise the comparison at the end could be between two empty contents.
    QVERIFY(!before.isEmpty());

    delete m_encryption;
    // This module is registered but never initialised, so it is found and cannot encrypt. In the
    // other row there is none at all.
    if (withModule)
        new EncryptionModule(ModuleRegistry::instance().data());
    m_log->clear();
    // Differs from the stored value, so a file that was replaced after all would be noticed.
    storage.write(game, "knownBranches", QVariantList());

    const QStringList lines = errors();
    QCOMPARE(lines.size(), 1);
    // The exact text is checked only where the encryption module logs it; without a module just
    // the number of messages is.
    if (withModule)
        QCOMPARE(lines.first(), QStringLiteral("encrypt called without initialization"));
    // Comparing the raw bytes shows that encrypting comes before touching the file. Opening it for
    // writing first would empty it and lose the old value when the encryption fails.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    file.close();
    for (QObject* module : ModuleRegistry::instance()->children())
        delete module;
    // Uses the same installation id as init(), so the untouched bytes can be decrypted again.
    makeEncryption(QStringLiteral("6f1d2c3b-4a59-4e8f-9d7c-1b2a3c4d5e6f"));
    QCOMPARE(storage.read(game, "knownBranches"), QVariant(knownBranches));
}

void tst_FileStorage::needsAnAbsoluteStorageRoot_data()
{
    QTest::addColumn<QByteArray>("programData");
    // On Linux a variable that is set but empty differs from a missing one: here nothing is
    // stored, while a missing one leads to the user's data folder, as the next test shows.
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("relative") << QByteArray("ProgramData");
}

void tst_FileStorage::needsAnAbsoluteStorageRoot()
{
    QFETCH(QByteArray, programData);
    qunsetenv("programdata");
    qputenv("programdata", programData);
    const Game* game = makeGame(false, QString());
    // The working folder is where a relative root would land.
    const QTemporaryDir workingFolder;
    // Kept to restore it, since the working folder belongs to the whole process.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingFolder.path()));
    FileStorage storage;

    storage.write(game, "knownBranches", knownBranches);
    const QVariant read = storage.read(game, "knownBranches");

    // Restored before the other checks because a failing check returns at once and would leave
    // later tests in the wrong folder.
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(QDir(workingFolder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QCOMPARE(read, QVariant());
    // Two errors for two calls, as neither the write nor the read has a place to go.
    QCOMPARE(errors().size(), 2);
    // An empty root is how the store reports that it has no usable folder.
    QCOMPARE(storage.storageRoot(), QString());
}

void tst_FileStorage::withoutAFolderNamedKeepsTheFilesInTheUsersDataFolder()
{
    // Removes the variable altogether, unlike the empty value in the test above.
    qunsetenv("programdata");
    const Game* game = makeGame(false, QString());
    FileStorage storage;

    storage.write(game, "knownBranches", knownBranches);

    QCOMPARE(storage.storageRoot(),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zerkanhq/Client"));
    // The fallback has to keep the rule of an absolute root as well.
    QVERIFY(QFileInfo(storage.storageRoot()).isAbsolute());
    QCOMPARE(storage.read(game, "knownBranches"), QVariant(knownBranches));
}

void tst_FileStorage::refusesNamesThatLeaveTheStorageRoot_data()
{
    QTest::addColumn<QString>("platformGameId");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("key");
    // Game id, region and key all end up in the path, so each is tried with steps to the parent
    // folder.
    QTest::newRow("game id") << "../../escaped" << QString() << "knownBranches";
    QTest::newRow("region") << gameId << "../../../escaped"
                            << "knownBranches";
    // This one would stay below the root but make two folder levels out of one region, so it is
    // refused too.
    QTest::newRow("region with a separator") << gameId << "eu/escaped"
                                             << "knownBranches";
    QTest::newRow("key") << gameId << QString() << "../../escaped";
    // Without a key the file name would consist of the extension alone.
    QTest::newRow("empty key") << gameId << QString() << QString();
}

void tst_FileStorage::refusesNamesThatLeaveTheStorageRoot()
{
    QFETCH(QString, platformGameId);
    QFETCH(QString, region);
    QFETCH(QString, key);
    const Game* game = makeGame(false, region, platformGameId);
    FileStorage storage;

    storage.write(game, key, knownBranches);

    // Counted before the read below, so this one error belongs to the write.
    QCOMPARE(errors().size(), 1);
    const QStringList everything = QDir(m_programData->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Not even the upper folders of the storage root may exist: the names are refused before
    // anything is created.
    QCOMPARE(everything, QStringList());
    QCOMPARE(storage.read(game, key), QVariant());
}

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(tst_FileStorage)
#include "tst_FileStorage.moc"
