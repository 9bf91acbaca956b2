/*
 * Runs the registry migration against a real registry store and checks which ids the client ends
 * up with, which writes were tried, and whether its encrypted files stay readable. A case writes
 * the earlier clients' values and the client's own straight to the store, lets
 * ClientRegistryMigrator::run() do its writes through a service module that can refuse one of
 * them, then reads store, files and log back. The encryption modules must exist before the run,
 * because the cases check that their keys follow the stored installation id. For the kill cases
 * the program starts itself again as a child process, which shares the store and the program data
 * folder with the test.
 */
#include "client/modules/update/registryMigrator/ClientRegistryMigrator.h"

#include "client/modules/foundation/encryption/EncryptionModule.h"
#include "shared/constants/Constants.h"
#include "shared/encryption/Encryptor.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <csignal>

namespace {

// Id A belongs to the first earlier client, B to the second and C to the client itself. The row
// "migrated before" gives A to the client as well, and B also keys the file that the migration
// must leave alone.
const QString idA = QStringLiteral("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0");
const QString idB = QStringLiteral("1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d");
const QString idC = QStringLiteral("7c6b5a49-3827-4165-9f8e-7d6c5b4a3928");
const QString upperId = QStringLiteral("ABCDEF01-2345-4678-9ABC-DEF012345678");
const QByteArray hwA("hw-first");
const QByteArray hwB("hw-second");
const QByteArray hwC("hw-current");
// The level and the fixed start of the message as they appear in a captured line. What follows the
// colon is left open, so a count of these lines does not depend on the reason given.
const QString errorLine = QStringLiteral("ERROR Error migrating registry keys: ");

QString mainApp(const QString& client)
{
    return client + QStringLiteral("\\MainApp");
}

// The key the migration writes to. It has the same MainApp subkey as the earlier clients, under
// the company's path for the local machine.
QString ownMainApp()
{
    return mainApp(Constants::companyRegistryPathLocalMachine + Constants::applicationName);
}

// The encryption module as the client has it, counting how often it is initialised.
class CountingEncryptionModule : public EncryptionModule
{
public:
    using EncryptionModule::EncryptionModule;
    void initialize() override
    {
        // Counted before the base class does its work, so the number tells how often a keying was
        // asked for.
        ++initializations;
        EncryptionModule::initialize();
    }
    int initializations = 0;
};

// An encryptor keyed as the encryption module keys it for the installation id.
std::unique_ptr<Shared::Encryption::Encryptor> encryptorFor(QString installationId)
{
    auto encryptor = std::make_unique<Shared::Encryption::Encryptor>(nullptr);
    // The dashes go before the cut, so that the salt is made of the id's digits alone: for id A
    // the text to cut begins 0f1e2d3c4b5a4968. Cutting first would count the dashes and give
    // another key than the module's.
    installationId.remove(QLatin1Char('-'));
    encryptor->initializeWithSaltString(installationId.left(Shared::Encryption::Encryptor::saltLength).toLatin1());
    return encryptor;
}

// Stands in for the launcher service in a child: it stores the value as the service stores it.
class StoreWritingService : public TestClientServiceModule
{
public:
    using TestClientServiceModule::TestClientServiceModule;
    void writeRegistryKey(const QString& key, const QVariant& content) override
    {
        // The key comes as one path with the value's name at its end. For
        // "...\MainApp\InstallationId" the part before the last backslash is the registry key and
        // "InstallationId" the value name.
        const int split = key.lastIndexOf(QLatin1Char('\\'));
        RegistryStore().setValue(key.left(split), key.mid(split + 1), content);
    }
};

// The migration in a process of its own, as a client start runs it, which kills itself (SIGKILL) once the step
// of the number given (from 1) is done; a number past the last step lets it finish.
int migrateUntilKilled(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Logging::ensureInitialized();
    const RegistryStore store;
    // Without an argument this is 0, which the step count never equals as it starts at 1, so the
    // migration would run to its end.
    const int killAfter = ChildProcess::ownArguments().value(0).toInt();
    new StoreWritingService(ModuleRegistry::instance().data());
    auto* encryption = new EncryptionModule(ModuleRegistry::instance().data());
    // Keyed before the run, while the store still holds the id to be replaced, as the files were
    // encrypted under that one.
    encryption->initialize();
    int steps = 0;
    // The observer holds a reference to the local step count. That is sound because the steps are
    // reported while run() is still on this function's stack.
    ClientRegistryMigrator::setStepObserver([&steps, killAfter](const QString& step) {
        std::printf("%s\n", qPrintable(step));
        // Output to a pipe is buffered, and SIGKILL leaves the process no chance to write the
        // buffer out. Without the flush the parent would miss the last step, which it compares.
        std::fflush(stdout);
        // With 4 given, four lines are printed and the process dies right after the fourth step,
        // before the migration can begin the fifth.
        if (++steps == killAfter)
            std::raise(SIGKILL);
    });
    ClientRegistryMigrator::run();
    return 0;
}

}

// The migration against the real launcher service in the test's system root: the earlier clients' keys and the
// client's own written as the store holds them, the writes going through the service.
class tst_ClientRegistryMigrator : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void migrates_data();
    void migrates();
    void takesThePerGameFilesToTheNewId_data();
    void takesThePerGameFilesToTheNewId();
    void ignoresAnotherUsersKeys();
    void survivesAKillAfterEveryStep_data();
    void survivesAKillAfterEveryStep();

private:
    // Writes directly to the store, past the service module, so these writes are neither recorded
    // nor counted for a refusal. An empty argument leaves its value absent.
    void store(const QString& keyPath, const QString& installationId, const QByteArray& hardwareId);
    QString perGameFile() const;
    // The first earlier client's id A is to replace the current id C; the files hold the text encrypted under C,
    // as the encryption module wrote them before the migration.
    void prepareReplacement(const QStringList& files, const QByteArray& plain);

    // The service that performs the writes. It runs for the whole test program, while the modules
    // below are made anew for each case.
    LauncherServiceFixture m_service;
    QTemporaryDir m_programData;
    // Passes calls on to the service, records them and can refuse one of them by its number.
    QPointer<TestClientServiceModule> m_refusing;
    QPointer<CountingEncryptionModule> m_encryption;
    // The client has a second one, which the registry never hands out; it must follow the ids as well.
    QPointer<CountingEncryptionModule> m_secondEncryption;
    // Optional so that the capture can begin in init() and end in cleanup(), which keeps one
    // case's log lines out of the next one's count.
    std::optional<LogCapture::Attachment> m_log;
};

void tst_ClientRegistryMigrator::initTestCase()
{
    Logging::ensureInitialized();
    QVERIFY(m_programData.isValid());
    // Set before the service starts, so that whatever looks up the program data folder from here
    // on, child processes with an inherited environment included, lands in the temporary folder.
    qputenv(Constants::programDataVariable.toLatin1().constData(), m_programData.path().toLocal8Bit());
    if (!m_service.startOrSkip())
        return;
}

void tst_ClientRegistryMigrator::cleanupTestCase()
{
    m_service.stop();
}

void tst_ClientRegistryMigrator::init()
{
    const RegistryStore registry;
    // All three clients' keys go, as the store outlives a case. An id left by the row before would
    // turn "no earlier client" into a migration.
    for (const QString& client : { ClientRegistryMigrator::firstLegacyClientPath,
             ClientRegistryMigrator::secondLegacyClientPath,
             Constants::companyRegistryPathLocalMachine + Constants::applicationName })
        registry.deleteKey(client);
    // Removes the temporary folder itself along with its content, hence the mkpath() after it. The
    // cases count files in it and need it empty at the start.
    QDir(m_programData.path()).removeRecursively();
    QDir().mkpath(m_programData.path());
    // New modules for each case: the recorded calls, the refusal and the initialisation counts
    // begin afresh. They have to be in place before the case calls run().
    m_refusing = new TestClientServiceModule(m_service.module(), ModuleRegistry::instance().data());
    m_encryption = new CountingEncryptionModule(ModuleRegistry::instance().data());
    m_secondEncryption = new CountingEncryptionModule(ModuleRegistry::instance().data());
    m_log.emplace();
}

void tst_ClientRegistryMigrator::cleanup()
{
    // The capture ends first, so that nothing logged while the modules go is recorded. The
    // refusing service goes last, after the encryption modules made later than it.
    m_log.reset();
    delete m_encryption;
    delete m_secondEncryption;
    delete m_refusing;
}

void tst_ClientRegistryMigrator::store(
    const QString& keyPath, const QString& installationId, const QByteArray& hardwareId)
{
    const RegistryStore registry;
    // An absent value and an empty one are different things to a reader of the store. The rows use
    // an empty text for "this client has no such value", so nothing is written for it.
    if (!installationId.isEmpty())
        QCOMPARE(registry.setValue(keyPath, QStringLiteral("InstallationId"), installationId), RegistryStore::Success);
    if (!hardwareId.isEmpty())
        QCOMPARE(registry.setValue(keyPath, QStringLiteral("HardwareId"), hardwareId), RegistryStore::Success);
}

QString tst_ClientRegistryMigrator::perGameFile() const
{
    // The folder is named after id C and keeps that name when the id changes to A: the cases open
    // the same path after the migration and expect new content there, not a new place.
    return m_programData.filePath(QStringLiteral("Zerkanhq/Client/%1/eu/branchToken.encrypted").arg(idC));
}

void tst_ClientRegistryMigrator::prepareReplacement(const QStringList& files, const QByteArray& plain)
{
    // The first client gets no hardware id and the client has one already, so the id is the one
    // thing to replace here.
    store(mainApp(ClientRegistryMigrator::firstLegacyClientPath), idA, QByteArray());
    store(ownMainApp(), idC, hwC);
    // Must come after id C is stored, since the module takes its key from the stored id.
    // Initialised earlier, it would encrypt the files under something else than C.
    m_encryption->initialize();
    for (const QString& path : files) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray encrypted = m_encryption->encryptWithInstallationId(plain);
        // A short write would leave a file that cannot be decrypted and look like a failure of the
        // migration, so the full size is checked here.
        QCOMPARE(file.write(encrypted), qint64(encrypted.size()));
    }
}

void tst_ClientRegistryMigrator::migrates_data()
{
    QTest::addColumn<QString>("firstId");
    QTest::addColumn<QByteArray>("firstHardware");
    QTest::addColumn<QString>("secondId");
    QTest::addColumn<QByteArray>("secondHardware");
    QTest::addColumn<QString>("currentId");
    QTest::addColumn<QByteArray>("currentHardware");
    // The number of the service's registry write it refuses; 0: none.
    QTest::addColumn<int>("refusedWrite");
    // The value names in the order in which their writes were tried. A refused write is in the
    // list too.
    QTest::addColumn<QStringList>("writtenValues");
    QTest::addColumn<QString>("idAfter");
    QTest::addColumn<QByteArray>("hardwareAfter");
    // Expected of both encryption modules alike: 1 once a write has succeeded, 0 when nothing was
    // stored.
    QTest::addColumn<int>("initializations");
    QTest::addColumn<int>("errorLines");

    const QStringList both { "InstallationId", "HardwareId" };
    const QStringList idOnly { "InstallationId" };
    const QStringList hardwareOnly { "HardwareId" };
    QTest::newRow("no earlier client") << "" << QByteArray() << "" << QByteArray() << idC << hwC << 0 << QStringList()
                                       << idC << hwC << 0 << 0;
    QTest::newRow("first client only, new installation")
        << idA << hwA << "" << QByteArray() << "" << QByteArray() << 0 << both << idA << hwA << 1 << 0;
    QTest::newRow("both clients: the second wins")
        << idA << hwA << idB << hwB << "" << QByteArray() << 0 << both << idB << hwB << 1 << 0;
    QTest::newRow("second without values: the first's")
        << idA << hwA << "" << QByteArray() << idC << QByteArray() << 0 << both << idA << hwA << 1 << 0;
    // An id in braces is not accepted, so C stays. The hardware id of the same client is judged on
    // its own and fills the empty place, and that single write is enough for the modules to be
    // initialised again.
    QTest::newRow("braced id: only the hardware id") << "{" + idA + "}" << hwA << "" << QByteArray() << idC
                                                     << QByteArray() << 0 << hardwareOnly << idC << hwA << 1 << 0;
    QTest::newRow("text that is no id") << "not an id" << QByteArray() << "" << QByteArray() << idC << hwC << 0
                                        << QStringList() << idC << hwC << 0 << 0;
    // The id is compared and stored in its own spelling. Turning it to lower case would change the
    // salt made from it, and with it the key.
    QTest::newRow("upper-case id written as found")
        << upperId << QByteArray() << "" << QByteArray() << idC << hwC << 0 << idOnly << upperId << hwC << 1 << 0;
    // The id is the same already and the hardware id is present, though it differs from the
    // earlier client's. So a second run writes nothing.
    QTest::newRow("migrated before") << idA << hwA << "" << QByteArray() << idA << hwC << 0 << QStringList() << idA
                                     << hwC << 0 << 0;
    // The two values follow different rules: an earlier client's id replaces the current one,
    // while its hardware id is taken only where the client has none.
    QTest::newRow("current hardware id kept, id replaced")
        << idA << hwA << "" << QByteArray() << idC << hwC << 0 << idOnly << idA << hwC << 1 << 0;
    // The id is written first. When that fails the hardware id is not tried, so the client never
    // holds a new hardware id beside its old id.
    QTest::newRow("first write refused") << idA << hwA << "" << QByteArray() << idC << QByteArray() << 1 << idOnly
                                         << idC << QByteArray() << 0 << 1;
    // The id is stored: the encryptors follow it although the hardware id failed.
    QTest::newRow("second write refused")
        << idA << hwA << "" << QByteArray() << idC << QByteArray() << 2 << both << idA << QByteArray() << 1 << 1;
}

void tst_ClientRegistryMigrator::migrates()
{
    QFETCH(QString, firstId);
    QFETCH(QByteArray, firstHardware);
    QFETCH(QString, secondId);
    QFETCH(QByteArray, secondHardware);
    QFETCH(QString, currentId);
    QFETCH(QByteArray, currentHardware);
    QFETCH(int, refusedWrite);
    QFETCH(QStringList, writtenValues);
    QFETCH(int, initializations);
    QFETCH(int, errorLines);

    store(mainApp(ClientRegistryMigrator::firstLegacyClientPath), firstId, firstHardware);
    store(mainApp(ClientRegistryMigrator::secondLegacyClientPath), secondId, secondHardware);
    store(ownMainApp(), currentId, currentHardware);
    // Set after the values are stored. The count runs over the migration's own writes: 1 refuses
    // the id in a row that writes both, 2 the hardware id, 0 none.
    m_refusing->refuse(QStringLiteral("writeRegistryKey"), refusedWrite);

    ClientRegistryMigrator::run();

    QStringList written;
    // A recorded call ends in "\MainApp\InstallationId)". The section after the last backslash is
    // "InstallationId)", and dropping one character takes the bracket off.
    for (const QString& call : m_refusing->calls.filter(QStringLiteral("writeRegistryKey(")))
        written << call.section(QLatin1Char('\\'), -1).chopped(1);
    QCOMPARE(written, writtenValues);
    const RegistryStore registry;
    // The default is an empty text, so a value that is absent compares equal to a row that expects
    // none.
    QTEST(registry.value(ownMainApp(), QStringLiteral("InstallationId"), QString()).toString(), "idAfter");
    QTEST(registry.value(ownMainApp(), QStringLiteral("HardwareId"), QByteArray()).toByteArray(), "hardwareAfter");
    QCOMPARE(m_encryption->initializations, initializations);
    QCOMPARE(m_secondEncryption->initializations, initializations);
    QCOMPARE(m_log->linesWithLevel().filter(errorLine).size(), errorLines);
}

void tst_ClientRegistryMigrator::takesThePerGameFilesToTheNewId_data()
{
    QTest::addColumn<int>("refusedWrite");
    QTest::addColumn<QString>("readableUnder");

    QTest::newRow("id written") << 0 << idA;
    // If the id cannot be stored, the client goes on with C, so the file must still be readable
    // under C.
    QTest::newRow("id refused") << 1 << idC;
}

void tst_ClientRegistryMigrator::takesThePerGameFilesToTheNewId()
{
    QFETCH(int, refusedWrite);
    QFETCH(QString, readableUnder);

    const QByteArray plain("a branch token");
    prepareReplacement({ perGameFile() }, plain);
    // The checks inside the helper return from the helper alone. Without this question the case
    // would go on with files that were never prepared.
    if (QTest::currentTestFailed())
        return;
    QFile file(perGameFile());
    // Somebody else's file, readable under neither id, stays as it is.
    QFile foreign(QFileInfo(perGameFile()).path() + QStringLiteral("/other.encrypted"));
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    // Encrypted under B, while the migration goes from C to A. It lies in the same folder with the
    // same ending, so its content is what tells it apart.
    foreign.write(encryptorFor(idB)->encrypt(plain));
    foreign.close();
    m_refusing->refuse(QStringLiteral("writeRegistryKey"), refusedWrite);

    ClientRegistryMigrator::run();

    QVERIFY(file.open(QIODevice::ReadOnly));
    // Decrypted with an encryptor made here from the expected id, so the check does not depend on
    // whether the module's key was renewed.
    QCOMPARE(encryptorFor(readableUnder)->decrypt(file.readAll()), plain);
    file.close();
    QVERIFY(foreign.open(QIODevice::ReadOnly));
    QCOMPARE(encryptorFor(idB)->decrypt(foreign.readAll()), plain);
    foreign.close();
    // The module reads it too: its key follows the stored id.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(m_encryption->decryptWithInstallationId(file.readAll()), plain);
    // Nothing is left half-way beside the files.
    QCOMPARE(QDir(QFileInfo(perGameFile()).path()).entryList(QDir::Files).size(), 2);
}

void tst_ClientRegistryMigrator::ignoresAnotherUsersKeys()
{
    if (UnprivilegedUser::userId() < 0)
        QSKIP("Needs the unprivileged test account");
    const RegistryStore registry;
    // The key has to be created with its foreign owner before values are put into it. The second
    // client would win if its key counted, as "both clients: the second wins" shows, so finding A
    // and its hardware id proves that B was passed over.
    QCOMPARE(registry.createOwnedKey(
                 mainApp(ClientRegistryMigrator::secondLegacyClientPath), uint(UnprivilegedUser::userId())),
        RegistryStore::Success);
    store(mainApp(ClientRegistryMigrator::secondLegacyClientPath), idB, hwB);
    store(mainApp(ClientRegistryMigrator::firstLegacyClientPath), idA, hwA);
    store(ownMainApp(), idC, QByteArray());

    ClientRegistryMigrator::run();

    QCOMPARE(registry.value(ownMainApp(), QStringLiteral("InstallationId")).toString(), idA);
    QCOMPARE(registry.value(ownMainApp(), QStringLiteral("HardwareId")).toByteArray(), hwA);
}

void tst_ClientRegistryMigrator::survivesAKillAfterEveryStep_data()
{
    QTest::addColumn<int>("killAfter");
    QTest::addColumn<QString>("lastStep");
    // With two files: the journal, each file encrypted anew, the id stored, each file put in place.
    const QStringList steps { "journal written",
        "file encrypted anew",
        "file encrypted anew",
        "installation id stored",
        "file put in place",
        "file put in place" };
    // Steps are counted from 1 and the list from 0: the row for step 4 expects "installation id
    // stored" as the last line.
    for (int step = 1; step <= steps.size(); ++step)
        QTest::addRow("killed after step %d, %s", step, qPrintable(steps.at(step - 1))) << step << steps.at(step - 1);
    // 100 is past the six steps, so the child ends by itself. The last step it reports is the same
    // as in the row killed after step 6.
    QTest::newRow("not killed") << 100 << steps.last();
}

void tst_ClientRegistryMigrator::survivesAKillAfterEveryStep()
{
    QFETCH(int, killAfter);
    QFETCH(QString, lastStep);
    const QByteArray plain("a branch token");
    const QStringList files { perGameFile(),
        QFileInfo(perGameFile()).path() + QStringLiteral("/sessionToken.encrypted") };
    prepareReplacement(files, plain);
    if (QTest::currentTestFailed())
        return;

    // The child works on the store and the files prepared above. Its own service module writes to
    // the store, so the modules of this process take no part in it.
    const ChildProcess::Result child = ChildProcess::run(QStringLiteral("migrate"), { QString::number(killAfter) });
    QVERIFY2(child.finished, child.report().constData());
    // QProcess reports a process ended by a signal as CrashExit. 6 is the number of steps with two
    // files and has to change along with the list in the data function.
    QCOMPARE(child.exitStatus, killAfter <= 6 ? QProcess::CrashExit : QProcess::NormalExit);
    // Trimmed first, since the newline after the last step would otherwise make an empty last
    // element.
    QCOMPARE(QString::fromUtf8(child.standardOutput).trimmed().split(QLatin1Char('\n')).last(), lastStep);

    // The next start.
    m_encryption->initialize();
    ClientRegistryMigrator::run();

    const RegistryStore registry;
    QCOMPARE(registry.value(ownMainApp(), QStringLiteral("InstallationId")).toString(), idA);
    // Keyed once more from the stored id, so the files are read as a later start would read them,
    // whatever the run did to this module.
    m_encryption->initialize();
    for (const QString& path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(m_encryption->decryptWithInstallationId(file.readAll()), plain);
    }
    // Nothing is left half-way.
    QCOMPARE(QDir(QFileInfo(perGameFile()).path()).entryList(QDir::Files).size(), files.size());
    // Searches the whole program data folder, as the migration's temporary files need not lie
    // beside the token files that were counted above.
    QDirIterator leftovers(
        m_programData.path(), { QStringLiteral("*.migrating") }, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY2(!leftovers.hasNext(), qPrintable(leftovers.hasNext() ? leftovers.next() : QString()));
}

int main(int argc, char** argv)
{
    // Must come before the application object: the child's function makes a QCoreApplication of
    // its own, and a process may have just one. In an ordinary start dispatch() gives no exit code
    // and the tests run.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "migrate", migrateUntilKilled } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_ClientRegistryMigrator test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ClientRegistryMigrator.moc"
