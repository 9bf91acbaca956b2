/*
 * Checks how the encryption module derives its keys from the hardware id and the installation id,
 * and how it moves files from an old key to the current one. Before each test init() builds a fake
 * machine in a temporary folder, and createModules() then puts the modules under the shared
 * registry and wires them together. Expected blobs come from separate Encryptor objects with a
 * known salt. Most tests must call initialize() before they encrypt, and setHardwareIds() before
 * they use the previous key.
 */
#include "client/modules/foundation/encryption/EncryptionModule.h"

#include "shared/encryption/Encryptor.h"
#include "shared/exceptions/InternalError.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"
#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Shared::Encryption::Encryptor;

namespace {
// The hardware id of the fake machine written in init().
const QByteArray machineId = QByteArrayLiteral("8d4bd08d");
// Differs from machineId in the last digit alone, which is close enough to count as a small change
// of the same machine.
const QByteArray previousMachineId = QByteArrayLiteral("8d4bd082");
// Its first eight characters, "12345678", serve as the salt.
const QString installationId = QStringLiteral("12345678-9abc-def0-1234-56789abcdef0");
const QByteArray sessionJson = QByteArrayLiteral("{\"sessionId\":\"s3cr3t\",\"user\":\"player\"}");

// Runs the work and returns the message of the Exception it throws, or an empty string when it
// throws none. Exceptions of other types pass through and fail the test.
QString messageOf(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Exception& error) {
        return error.message();
    }
    return QString();
}

// Encrypts without the module, as an independent reference. Tests compare its result byte by byte
// with the module's, which works because the same salt and text give the same blob.
QByteArray encryptedWith(const QByteArray& salt, const QByteArray& plain)
{
    Encryptor encryptor(nullptr);
    encryptor.initializeWithSaltString(salt);
    return encryptor.encrypt(plain);
}

// The counterpart of encryptedWith(). A wrong salt usually ends in an InternalError from
// decrypt(), so a test that returns from here normally still has to compare the text.
QByteArray decryptedWith(const QByteArray& salt, const QByteArray& blob)
{
    Encryptor encryptor(nullptr);
    encryptor.initializeWithSaltString(salt);
    return encryptor.decrypt(blob);
}
}

// Qt Test calls init() and cleanup() around every test function and every data row, so each row
// has its own folder and its own pair of modules.
class tst_EncryptionModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void operationsBeforeInitializeRefuse();
    void installationIdSalt_data();
    void installationIdSalt();
    void missingNeighboursLeaveEncryptorsUninitialised();
    void previousKeyUnsetAfterInitialize();
    void smallHardwareChangeDuringInitialize();
    void setHardwareIdsRefusesShortIds();
    void reencryptFile_data();
    void reencryptFile();
    void wrongKeyWithValidPaddingLeavesFileAlone();
    void reencryptDirectory();
    void initializeTwiceKeepsThreeEncryptors();
    void failuresAreLoggedWithoutSecrets();

private:
    void writeFile(const QString& path, const QByteArray& content);
    QByteArray readFile(const QString& path);
    EncryptionModule* createModules(bool withSystemIntegration = true);

    // Replaced in init(), which deletes the previous folder with its contents.
    QScopedPointer<QTemporaryDir> m_dir;
    // Plays the part of the stored hardware id. Tests set it before createModules() to pretend
    // that another id was saved, and read it afterwards to see what was written back.
    QByteArray m_storedHardwareId;
    // QPointer turns null when its object is deleted, so cleanup() can delete both pointers even
    // when a test made no system integration module.
    QPointer<SystemIntegrationModule> m_systemIntegration;
    QPointer<EncryptionModule> m_encryption;
};

void tst_EncryptionModule::writeFile(const QString& path, const QByteArray& content)
{
    // Creates the parent folders first, so tests can name nested paths directly. The file closes
    // at the end of the function, and the content is on disk before the caller goes on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray tst_EncryptionModule::readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty file; tests that care about
    // the difference check for existence.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_EncryptionModule::initTestCase()
{
    // The log file (in this run's own data folder) shows what the module reports.
    QSettings(QSettings::IniFormat,
        QSettings::UserScope,
        QCoreApplication::organizationName(),
        QCoreApplication::applicationName())
        .setValue(QStringLiteral("MainApp/LogThreshold"), QStringLiteral("ALL"));
    // The temporary QSettings object above is already destroyed here, and its destructor has
    // written the threshold to the ini file, so setup() can find it.
    Logging::setup(true, false);
}

void tst_EncryptionModule::init()
{
    // A fresh folder for every row, so no file of an earlier test is left behind.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    const QString root = m_dir->filePath(QStringLiteral("machine"));
    // Points the hardware reading at the fake tree. It has to be set before a module works out the
    // hardware id, or the id would come from the real machine and not match machineId.
    qputenv("ZK_HARDWARE_ROOT", QFile::encodeName(root));
    // The contents of these files lead to machineId. Whoever changes them has to work out the new
    // id and adjust the constant, or the key comparisons fail.
    writeFile(root + QStringLiteral("/sys/class/dmi/id/bios_version"), "F.42\n");
    writeFile(root + QStringLiteral("/etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    writeFile(root + QStringLiteral("/proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\n");
    writeFile(root + QStringLiteral("/proc/bus/input/devices"),
        "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\nH: Handlers=sysrq kbd event1 leds \nB: EV=120013\n");
    writeFile(root + QStringLiteral("/sys/class/sound/card0/device/modalias"),
        "pci:v00008086d0000A170sv00001028sd000007A1\n");
    writeFile(
        root + QStringLiteral("/sys/class/drm/card0/device/modalias"), "pci:v000010DEd00001B80sv00001458sd00003702\n");
    // The stored id equals the computed one by default, so initialize() sees an unchanged machine.
    // smallHardwareChangeDuringInitialize() overrides this.
    m_storedHardwareId = machineId;
}

void tst_EncryptionModule::cleanup()
{
    // Runs after failed tests too. Deleting the modules removes them from the registry, so the
    // next test does not meet old ones.
    delete m_encryption;
    delete m_systemIntegration;
}

// Builds the modules but does not initialize them, so a test can still swap the id source or check
// the refusals first. The registry is their parent, and cleanup() deletes them.
EncryptionModule* tst_EncryptionModule::createModules(bool withSystemIntegration)
{
    ModuleRegistry* registry = ModuleRegistry::instance().data();
    if (withSystemIntegration) {
        m_systemIntegration = new SystemIntegrationModule(registry);
        HardwareIdCreator::StoredIdAccess access;
        // Both callbacks work on the member, so no real storage is touched. They are installed
        // before initialize(), during which the id is read and may be written.
        access.read = [this] { return m_storedHardwareId; };
        access.write = [this](const QByteArray& id) { m_storedHardwareId = id; };
        m_systemIntegration->hardwareIdCreator()->setStoredIdAccess(access);
    }
    m_encryption = new EncryptionModule(registry);
    // A default source; a test may replace it, but the new one takes effect with the next
    // initialize().
    m_encryption->setInstallationIdSource([] { return installationId; });
    // Without the system integration module there is nobody to announce a changed id, and the
    // machine keys stay unset.
    if (withSystemIntegration) {
        // As the application wires them: a small change of the hardware id re-salts the machine keys.
        connect(m_systemIntegration.data(),
            &ISystemIntegrationModule::hardwareIdChangedValid,
            m_encryption.data(),
            [this](const QByteArray& newId, const QByteArray& oldId) {
                // The new id comes first and becomes the current key; the old one becomes the
                // previous key, used for decrypting.
                m_encryption->setHardwareIds(QString::fromLatin1(newId), QString::fromLatin1(oldId));
            });
    }
    return m_encryption;
}

void tst_EncryptionModule::operationsBeforeInitializeRefuse()
{
    EncryptionModule* module = createModules();
    QCOMPARE(messageOf([&] { module->encryptWithHardwareId("x"); }),
        QStringLiteral("encrypt called without initialization"));
    QCOMPARE(messageOf([&] { module->decryptWithHardwareId("x"); }),
        QStringLiteral("decrypt called without initialization"));
    QCOMPARE(messageOf([&] { module->decryptWithPreviousHardwareId("x"); }),
        QStringLiteral("decrypt called without initialization"));
    QCOMPARE(messageOf([&] { module->encryptWithInstallationId("x"); }),
        QStringLiteral("encrypt called without initialization"));
    QCOMPARE(messageOf([&] { module->decryptWithInstallationId("x"); }),
        QStringLiteral("decrypt called without initialization"));
    // Before initialize() this call must have no effect: it neither throws nor creates an
    // encryptor, as the count of 0 shows.
    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));
    QCOMPARE(module->findChildren<Encryptor*>().size(), 0);
}

void tst_EncryptionModule::installationIdSalt_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("salt");
    QTest::newRow("plain GUID") << installationId << QByteArrayLiteral("12345678");
    // The brace counts as a character, so the salt is "{" plus seven digits and differs from that
    // of the plain GUID. Stripping braces would change the key for such ids.
    QTest::newRow("braces stay") << QStringLiteral("{12345678-9abc-def0-1234-56789abcdef0}")
                                 << QByteArrayLiteral("{1234567");
    // Dashes are removed before the cut: "1234-5678-9abc" becomes "123456789abc", whose first
    // eight characters are "12345678".
    QTest::newRow("dashes go") << QStringLiteral("1234-5678-9abc") << QByteArrayLiteral("12345678");
}

void tst_EncryptionModule::installationIdSalt()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, salt);
    EncryptionModule* module = createModules();
    module->setInstallationIdSource([id] { return id; });
    module->initialize();
    const QByteArray blob = module->encryptWithInstallationId(sessionJson);
    // Equal bytes prove the exact salt. A round trip alone would succeed with whatever salt the
    // module had chosen.
    QCOMPARE(blob, encryptedWith(salt, sessionJson));
    QCOMPARE(module->decryptWithInstallationId(blob), sessionJson);
    // The installation id has no influence on the machine key, which stays the same in every row.
    QCOMPARE(module->encryptWithHardwareId(sessionJson), encryptedWith(machineId, sessionJson));
}

void tst_EncryptionModule::missingNeighboursLeaveEncryptorsUninitialised()
{
    EncryptionModule* module = createModules(false);
    module->setInstallationIdSource(
        []() -> QString { throw Exceptions::InternalError(QStringLiteral("no settings"), nullptr, ZK_SITE); });
    // Must return normally although the id source throws and no hardware id is available. The
    // missing keys show up later, when an operation needs them.
    module->initialize();
    QCOMPARE(messageOf([&] { module->encryptWithInstallationId("x"); }),
        QStringLiteral("encrypt called without initialization"));
    QCOMPARE(messageOf([&] { module->encryptWithHardwareId("x"); }),
        QStringLiteral("encrypt called without initialization"));

    // An installation id too short to salt with is refused, not padded.
    module->setInstallationIdSource([] { return QStringLiteral("1234-56"); });
    // Without its dash "1234-56" has six characters, two fewer than the salt needs. The second
    // initialize() picks up the new source.
    module->initialize();
    QCOMPARE(messageOf([&] { module->encryptWithInstallationId("x"); }),
        QStringLiteral("encrypt called without initialization"));
}

void tst_EncryptionModule::previousKeyUnsetAfterInitialize()
{
    EncryptionModule* module = createModules();
    module->initialize();
    // The blob is valid under the current key, yet the call is refused: with an unchanged machine
    // the previous key is not set and does not fall back to the current one.
    QCOMPARE(messageOf([&] { module->decryptWithPreviousHardwareId(encryptedWith(machineId, sessionJson)); }),
        QStringLiteral("decrypt called without initialization"));

    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));
    // Both keys now work side by side, each on blobs of its own id.
    QCOMPARE(module->decryptWithPreviousHardwareId(encryptedWith(previousMachineId, sessionJson)), sessionJson);
    QCOMPARE(module->decryptWithHardwareId(encryptedWith(machineId, sessionJson)), sessionJson);
}

void tst_EncryptionModule::smallHardwareChangeDuringInitialize()
{
    // Has to come before initialize(), which compares this stored id with the one computed from
    // the fake machine, machineId.
    m_storedHardwareId = previousMachineId;
    EncryptionModule* module = createModules();
    module->initialize();
    // The new id was written back through the access.write callback, so the next start would see
    // no change.
    QCOMPARE(m_storedHardwareId, machineId);
    // Nobody called setHardwareIds() here. The change signal reached the module through the
    // connection made in createModules(), while initialize() was still running.
    QCOMPARE(module->decryptWithPreviousHardwareId(encryptedWith(previousMachineId, sessionJson)), sessionJson);
    QCOMPARE(decryptedWith(machineId, module->encryptWithHardwareId(sessionJson)), sessionJson);
}

void tst_EncryptionModule::setHardwareIdsRefusesShortIds()
{
    EncryptionModule* module = createModules();
    module->initialize();
    // The first re-salt fails: the machine key stays, the previous one is not tried.
    module->setHardwareIds(QStringLiteral("8d4"), QString::fromLatin1(previousMachineId));
    // The three characters of "8d4" are too few for a salt, and the refusal leaves the working key
    // as it was.
    QCOMPARE(module->encryptWithHardwareId(sessionJson), encryptedWith(machineId, sessionJson));
    QCOMPARE(messageOf([&] { module->decryptWithPreviousHardwareId(encryptedWith(previousMachineId, sessionJson)); }),
        QStringLiteral("decrypt called without initialization"));
}

void tst_EncryptionModule::reencryptFile_data()
{
    // The content column is a keyword from which reencryptFile() builds the file. The converted
    // column tells whether the file must afterwards be readable with the current key or keep its
    // bytes.
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("converted");
    QTest::newRow("plain JSON") << "plain" << true;
    QTest::newRow("JSON array") << "array" << true;
    QTest::newRow("under the previous id") << "previous" << true;
    QTest::newRow("under another id") << "other" << false;
    // Must stay as it is; encrypting it once more would wrap it twice, and a single decryption
    // would no longer give the JSON.
    QTest::newRow("already under the current id") << "current" << false;
    QTest::newRow("empty file") << "empty" << false;
    QTest::newRow("missing file") << "missing" << false;
}

void tst_EncryptionModule::reencryptFile()
{
    QFETCH(QString, content);
    QFETCH(bool, converted);
    EncryptionModule* module = createModules();
    module->initialize();
    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));

    const QString path = m_dir->filePath(QStringLiteral("session/user.json"));
    // The text expected after conversion. It differs from sessionJson in the array row alone,
    // where the chained assignment sets both variables.
    QByteArray plain = sessionJson;
    // Stays empty when no branch below matches, which is what the "empty" row writes to disk.
    QByteArray before;
    if (content == QLatin1String("plain"))
        before = sessionJson;
    else if (content == QLatin1String("array"))
        before = plain = QByteArrayLiteral("[1,2,3]");
    else if (content == QLatin1String("previous"))
        before = encryptedWith(previousMachineId, sessionJson);
    else if (content == QLatin1String("other"))
        before = encryptedWith(QByteArrayLiteral("ffffffff"), sessionJson);
    else if (content == QLatin1String("current"))
        before = encryptedWith(machineId, sessionJson);
    // In the "missing" row not even the session folder is created.
    if (content != QLatin1String("missing"))
        writeFile(path, before);

    module->reencryptFile(path);

    if (content == QLatin1String("missing")) {
        // Re-encryption must not create a file that was not there.
        QVERIFY(!QFileInfo::exists(path));
    } else if (converted) {
        // Checked by decrypting with machineId, which fails if the file was left as plain text or
        // under the old key.
        QCOMPARE(decryptedWith(machineId, readFile(path)), plain);
    } else {
        QCOMPARE(readFile(path), before);
    }
    // Exactly one file, hidden ones included, shows that no temporary or backup file is left next
    // to it. In the "missing" row the folder does not exist and the list is empty.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size(),
        content == QLatin1String("missing") ? 0 : 1);
}

void tst_EncryptionModule::wrongKeyWithValidPaddingLeavesFileAlone()
{
    EncryptionModule* module = createModules();
    module->initialize();
    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));

    // Find a blob of another key that the previous key decrypts without a padding error (about one in 256).
    Encryptor other(nullptr);
    other.initializeWithSaltString(QByteArrayLiteral("ffffffff"));
    QByteArray blob;
    // Stops at the first hit. With a chance of about one in 256, some 390 hits would be expected
    // in 100000 tries, so running out of tries is practically impossible.
    for (int i = 0; i < 100000 && blob.isEmpty(); ++i) {
        // The text has to change each time, because the same text would give the same blob again.
        // For i = 12 it is "12" seven times, "12121212121212".
        const QByteArray candidate = other.encrypt(QByteArray::number(i).repeated(7));
        try {
            module->decryptWithPreviousHardwareId(candidate);
            blob = candidate;
        } catch (const Exceptions::InternalError&) {
        }
    }
    // Guards against an empty result, with which the rest of the test would prove nothing.
    QVERIFY(!blob.isEmpty());

    const QString path = m_dir->filePath(QStringLiteral("settings.bin"));
    writeFile(path, blob);
    module->reencryptFile(path);
    // The previous key accepted this blob, but what came out was garbage. A decryption without an
    // error is therefore not enough reason to rewrite a file; doing so would destroy its content.
    QCOMPARE(readFile(path), blob);
}

void tst_EncryptionModule::reencryptDirectory()
{
    EncryptionModule* module = createModules();
    module->initialize();
    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));

    const QString folder = m_dir->filePath(QStringLiteral("games"));
    // One file under the previous key and one in plain JSON, in separate subfolders, so both kinds
    // of conversion and the descent into folders are covered.
    writeFile(folder + QStringLiteral("/a/first.encrypted"), encryptedWith(previousMachineId, sessionJson));
    writeFile(folder + QStringLiteral("/b/second.encrypted"), QByteArrayLiteral("{\"b\":2}"));
    // The iterator decides what is visited. It also returns the folders "a" and "b" themselves,
    // which reencryptDirectory() has to leave alone, while "." and ".." are filtered out.
    QDirIterator iterator(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    module->reencryptDirectory(iterator);

    QCOMPARE(decryptedWith(machineId, readFile(folder + QStringLiteral("/a/first.encrypted"))), sessionJson);
    QCOMPARE(decryptedWith(machineId, readFile(folder + QStringLiteral("/b/second.encrypted"))),
        QByteArrayLiteral("{\"b\":2}"));
    QVERIFY(QFileInfo(folder + QStringLiteral("/a")).isDir());
}

void tst_EncryptionModule::initializeTwiceKeepsThreeEncryptors()
{
    EncryptionModule* module = createModules();
    module->initialize();
    module->initialize();
    // One encryptor each for the installation id, the current and the previous hardware id. A
    // second initialize() must not add more children beside them.
    QCOMPARE(module->findChildren<Encryptor*>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    QCOMPARE(module->encryptWithHardwareId(sessionJson), encryptedWith(machineId, sessionJson));
}

void tst_EncryptionModule::failuresAreLoggedWithoutSecrets()
{
    EncryptionModule* module = createModules();
    module->setInstallationIdSource(
        []() -> QString { throw Exceptions::InternalError(QStringLiteral("settings unavailable"), nullptr, ZK_SITE); });
    module->initialize();
    // A valid pair first, so the previous key is set and the foreign file below fails because of
    // its content, not for lack of a key.
    module->setHardwareIds(QString::fromLatin1(machineId), QString::fromLatin1(previousMachineId));
    // Too short for a salt, so this call must fail and leave its message in the log.
    module->setHardwareIds(QStringLiteral("8d4"), QString::fromLatin1(previousMachineId));
    const QString missing = m_dir->filePath(QStringLiteral("missing.json"));
    module->reencryptFile(missing);
    const QString foreign = m_dir->filePath(QStringLiteral("foreign.bin"));
    writeFile(foreign, encryptedWith(QByteArrayLiteral("ffffffff"), sessionJson));
    module->reencryptFile(foreign);

    const QByteArray log = readFile(Logging::logFilePath(true, false));
    QVERIFY(log.contains("Error initializing the installation ID encryptor: settings unavailable"));
    QVERIFY(log.contains("Error setting hardware IDs: "));
    // The path is compared in the encoding used for file names, as the log is read here as raw
    // bytes.
    QVERIFY(log.contains("Could not reencrypt file " + QFile::encodeName(missing) + ": "));
    QVERIFY(log.contains("Could not reencrypt file " + QFile::encodeName(foreign) + ": "));
    // The log also holds what earlier tests of this run wrote, so their lines are covered too. The
    // positive checks above make sure that the file was really read, since these three would also
    // pass on an empty array.
    QVERIFY(!log.contains(machineId));
    QVERIFY(!log.contains(previousMachineId));
    QVERIFY(!log.contains(Encryptor::builtInPassPhrase()));
}

// No window is needed, so a core application is enough and the tests run without a display.
QTEST_GUILESS_MAIN(tst_EncryptionModule)
#include "tst_EncryptionModule.moc"
