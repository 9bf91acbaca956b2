/*
 * Tests how HardwareIdCreator builds an id from a fake machine and what it does when the stored id
 * differs. init() writes a small tree of system files into a temporary folder and points
 * ZK_HARDWARE_ROOT at it, while memoryStore() puts m_stored in the place of the real settings and
 * counts the writes. From there createHardwareId() reads the files, compares the result with the
 * stored id, stores a new one and announces it as a valid or an invalid change. The store has to
 * be set before that first call, which does the comparison.
 */
#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"

#include "client/modules/shell/systemIntegration/SystemIntegrationModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/platform/StatePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The id of the fake machine below: one digit per property (the first hex digit of the SHA-1 of its text), in
// the order BIOS, owner (no source: "d"), keyboards, OS installation, memory (no source: "d"), processors,
// sound devices, video controllers. Worked out apart from this code.
const QByteArray machineId = QByteArrayLiteral("8d4bd08d");
// The same machine with another graphics card: only the last digit moves.
const QByteArray machineIdNewGraphics = QByteArrayLiteral("8d4bd082");
// The id of a machine with none of the sources: a "d" for each of the eight properties.
const QByteArray emptyMachineId = QByteArrayLiteral("dddddddd");
}

class tst_HardwareIdCreator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void composition();
    void emptyMachineReadsAllD();
    void firstStartStoresAndAnnounces();
    void stableAcrossCalls();
    void comparison_data();
    void comparison();
    void replacedGraphicsCardIsASmallChange();
    void incompleteReadKeepsStoredId();
    void incompleteReadWithoutStoredId();
    void unreadableStoreChangesNothing();
    void storedInUserSettings();
    void moduleRelaysTheCreator();

private:
    void write(const QString& relative, const QByteArray& content);
    HardwareIdCreator::StoredIdAccess memoryStore();

    // Owns the folder of the fake machine; replacing it in init() also deletes the previous test's
    // tree from the disk.
    QScopedPointer<QTemporaryDir> m_root;
    // What the creator finds as the stored id; empty means that nothing was stored yet.
    QByteArray m_stored;
    // Tells an id that was left alone from one that was written again with the same value.
    int m_writes = 0;
};

// Creates the missing folders and replaces earlier content, so a test can change one property of
// the machine. A QVERIFY that fails in here marks the test as failed but returns only from this
// helper; the calling test runs on.
void tst_HardwareIdCreator::write(const QString& relative, const QByteArray& content)
{
    const QString path = m_root->filePath(relative);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The lambdas capture this and work on m_stored directly, so the result must not outlive the test
// object. Creators that are given it one after the other share one store, which is how a later
// start of the client is played.
HardwareIdCreator::StoredIdAccess tst_HardwareIdCreator::memoryStore()
{
    HardwareIdCreator::StoredIdAccess access;
    access.read = [this] { return m_stored; };
    access.write = [this](const QByteArray& id) {
        m_stored = id;
        ++m_writes;
    };
    return access;
}

void tst_HardwareIdCreator::initTestCase()
{
    qRegisterMetaType<QByteArray>();
}

void tst_HardwareIdCreator::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // The variable holds for the whole process, so it is set anew for each test's folder, before a
    // creator reads the machine.
    qputenv("ZK_HARDWARE_ROOT", QFile::encodeName(m_root->path()));
    m_stored.clear();
    m_writes = 0;

    write(QStringLiteral("sys/class/dmi/id/bios_version"), "F.42\n");
    write(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    // Two logical processors with the same physical id: composition() expects the single text
    // "GenuineIntel-6-158-10" for them, so they count as one.
    write(QStringLiteral("proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\n"
        "physical id\t: 0\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
        "stepping\t: 10\nphysical id\t: 0\n");
    write(QStringLiteral("proc/bus/input/devices"),
        "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\nN: Name=\"AT Translated Set 2 keyboard\"\n"
        "H: Handlers=sysrq kbd event1 leds \nB: EV=120013\n");
    write(QStringLiteral("sys/class/sound/card0/device/modalias"), "pci:v00008086d0000A170sv00001028sd000007A1\n");
    write(QStringLiteral("sys/class/drm/card0/device/modalias"), "pci:v000010DEd00001B80sv00001458sd00003702\n");
}

void tst_HardwareIdCreator::composition()
{
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    const QStringList texts = creator.queryHardwareProperties();
    // There is one text for each digit of the id. The line end of the BIOS file is cut off, and
    // the owner, which has no source, keeps its place as an empty text so that the later digits do
    // not move.
    QCOMPARE(texts.size(), 8);
    QCOMPARE(texts.at(0), QStringLiteral("F.42"));
    QCOMPARE(texts.at(1), QString());
    QCOMPARE(texts.at(5), QStringLiteral("GenuineIntel-6-158-10"));
    QCOMPARE(creator.computeHardwareId(), machineId);
    QCOMPARE(creator.createHardwareId(), machineId);
}

void tst_HardwareIdCreator::emptyMachineReadsAllD()
{
    // A source that does not exist is no error, unlike one that exists but cannot be read: the id
    // still gets its full eight digits.
    QVERIFY(m_root->remove());
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QCOMPARE(creator.createHardwareId(), emptyMachineId);
}

void tst_HardwareIdCreator::firstStartStoresAndAnnounces()
{
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy valid(&creator, &HardwareIdCreator::hardwareIdChangedValid);
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(creator.createHardwareId(), machineId);
    QCOMPARE(valid.count(), 0);
    // With nothing stored, the first id counts as an invalid change. The signal carries the new id
    // first and the old one, here empty, second.
    QCOMPARE(invalid.count(), 1);
    QCOMPARE(invalid.at(0).at(0).toByteArray(), machineId);
    QCOMPARE(invalid.at(0).at(1).toByteArray(), QByteArray());
    QCOMPARE(m_stored, machineId);
}

void tst_HardwareIdCreator::stableAcrossCalls()
{
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(creator.createHardwareId(), machineId);
    // Later calls neither read the machine nor compare again.
    write(QStringLiteral("sys/class/dmi/id/bios_version"), "F.44\n");
    QCOMPARE(creator.createHardwareId(), machineId);
    QCOMPARE(invalid.count(), 1);
    QCOMPARE(m_writes, 1);

    // Another creator (the next start) reads the same machine the same way.
    HardwareIdCreator next;
    // The BIOS version is put back before this creator first reads the machine, so its id equals
    // the one in m_stored and nothing is written.
    write(QStringLiteral("sys/class/dmi/id/bios_version"), "F.42\n");
    next.setStoredIdAccess(memoryStore());
    QSignalSpy nextInvalid(&next, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(next.createHardwareId(), machineId);
    QCOMPARE(nextInvalid.count(), 0);
    QCOMPARE(m_writes, 1);
}

// Up to two differing digits make a valid change, three or more an invalid one. Against 8d4bd08d,
// 0d4bd082 differs in the first and last digit and is valid; 0d4bd000 differs in the seventh as
// well and is invalid.
void tst_HardwareIdCreator::comparison_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unchanged") << machineId << "none";
    QTest::newRow("one digit") << QByteArrayLiteral("8d4bd082") << "valid";
    QTest::newRow("two digits") << QByteArrayLiteral("0d4bd082") << "valid";
    QTest::newRow("three digits") << QByteArrayLiteral("0d4bd000") << "invalid";
    QTest::newRow("all digits") << QByteArrayLiteral("01234567") << "invalid";
    QTest::newRow("nothing stored") << QByteArray() << "invalid";
    // All seven digits match the start of the id, yet the change is invalid: the number of
    // differing digits only counts between ids of equal length.
    QTest::newRow("shorter stored id") << QByteArrayLiteral("8d4bd08") << "invalid";
}

void tst_HardwareIdCreator::comparison()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    m_stored = stored;
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy valid(&creator, &HardwareIdCreator::hardwareIdChangedValid);
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(creator.createHardwareId(), machineId);

    QCOMPARE(valid.count(), expected == QLatin1String("valid") ? 1 : 0);
    QCOMPARE(invalid.count(), expected == QLatin1String("invalid") ? 1 : 0);
    // A change is written whether it is valid or not; only an equal id is left alone.
    QCOMPARE(m_writes, expected == QLatin1String("none") ? 0 : 1);
    QCOMPARE(m_stored, machineId);
    // Takes the arguments of whichever signal came, or an empty list if none did, because first()
    // must not be called on an empty list.
    const QList<QVariant> arguments
        = valid.isEmpty() ? (invalid.isEmpty() ? QList<QVariant>() : invalid.first()) : valid.first();
    if (!arguments.isEmpty()) {
        QCOMPARE(arguments.at(0).toByteArray(), machineId);
        QCOMPARE(arguments.at(1).toByteArray(), stored);
    }
}

void tst_HardwareIdCreator::replacedGraphicsCardIsASmallChange()
{
    m_stored = machineId;
    // Only 1B80 turns into 1B81, so seven digits stay and the last one goes from d to 2, which is
    // within the limit for a valid change.
    write(QStringLiteral("sys/class/drm/card0/device/modalias"), "pci:v000010DEd00001B81sv00001458sd00003702\n");
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy valid(&creator, &HardwareIdCreator::hardwareIdChangedValid);
    QCOMPARE(creator.createHardwareId(), machineIdNewGraphics);
    QCOMPARE(valid.count(), 1);
    QCOMPARE(valid.at(0).at(1).toByteArray(), machineId);
}

void tst_HardwareIdCreator::incompleteReadKeepsStoredId()
{
    m_stored = machineId;
    // The machine id exists but cannot be read (a folder in its place).
    QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("etc/machine-id"))));
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("etc/machine-id"))));
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy valid(&creator, &HardwareIdCreator::hardwareIdChangedValid);
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);

    // The digits are added in the order of the properties and end at the first source that cannot
    // be read: BIOS, owner and keyboards give 8d4, then the OS installation breaks it off.
    QCOMPARE(creator.computeHardwareId(), QByteArrayLiteral("8d4"));
    // The short id is neither compared nor stored. The caller gets the stored id, and no signal
    // tells of a change that did not happen.
    QCOMPARE(creator.createHardwareId(), machineId);
    QCOMPARE(valid.count() + invalid.count(), 0);
    QCOMPARE(m_writes, 0);

    // Once the source reads again, the next call computes the id.
    QVERIFY(QDir(m_root->filePath(QStringLiteral("etc/machine-id"))).removeRecursively());
    write(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    QCOMPARE(creator.createHardwareId(), machineId);
    // The id computed now equals the stored one, so the recovery is silent too.
    QCOMPARE(valid.count() + invalid.count(), 0);
}

void tst_HardwareIdCreator::incompleteReadWithoutStoredId()
{
    QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("sys/class/dmi/id/bios_version"))));
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("sys/class/dmi/id/bios_version"))));
    HardwareIdCreator creator;
    creator.setStoredIdAccess(memoryStore());
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
    // The BIOS is the first property, so breaking off there leaves no digit at all.
    QCOMPARE(creator.computeHardwareId(), QByteArray());
    // With no stored id to turn to, the result is empty, and callers have to expect that.
    QCOMPARE(creator.createHardwareId(), QByteArray());
    QCOMPARE(invalid.count(), 0);
    QCOMPARE(m_writes, 0);
}

void tst_HardwareIdCreator::unreadableStoreChangesNothing()
{
    HardwareIdCreator creator;
    HardwareIdCreator::StoredIdAccess access = memoryStore();
    // A failed read is not the same as an empty id. Empty means a first start and leads to a write
    // and a signal; after a failure nobody knows what is stored, so the creator returns the
    // computed id but neither overwrites nor announces anything.
    access.read = []() -> QByteArray {
        throw Exceptions::InternalError(QStringLiteral("settings unavailable"), nullptr, ZK_SITE);
    };
    creator.setStoredIdAccess(access);
    QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(creator.createHardwareId(), machineId);
    QCOMPARE(invalid.count(), 0);
    QCOMPARE(m_writes, 0);
}

void tst_HardwareIdCreator::storedInUserSettings()
{
    {
        // No store is set here, so the creator uses its default one, the user's settings. The
        // invalid signal expected below needs settings that hold no id yet.
        HardwareIdCreator creator;
        QSignalSpy invalid(&creator, &HardwareIdCreator::hardwareIdChangedInvalid);
        QCOMPARE(creator.createHardwareId(), machineId);
        QCOMPARE(invalid.count(), 1);
    }
    // The user's own: no user may change the machine's keys, and the id salts what this user's client stored.
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), Constants::applicationName);
    QVERIFY(settings.fileName().startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)));
    QCOMPARE(settings.value(QStringLiteral("MainApp/HardwareId")).toByteArray(), machineId);

    // This creator uses the default store as well and finds the id that the first one wrote, so
    // neither signal may come.
    HardwareIdCreator next;
    QSignalSpy nextValid(&next, &HardwareIdCreator::hardwareIdChangedValid);
    QSignalSpy nextInvalid(&next, &HardwareIdCreator::hardwareIdChangedInvalid);
    QCOMPARE(next.createHardwareId(), machineId);
    QCOMPARE(nextValid.count() + nextInvalid.count(), 0);
}

void tst_HardwareIdCreator::moduleRelaysTheCreator()
{
    // One digit away from machineId, and therefore a valid change.
    m_stored = QByteArrayLiteral("8d4bd082");
    SystemIntegrationModule module;
    // Has to come before hardwareId() is first asked, as that call does the comparison and would
    // otherwise use the user's settings.
    module.hardwareIdCreator()->setStoredIdAccess(memoryStore());
    QSignalSpy valid(&module, &ISystemIntegrationModule::hardwareIdChangedValid);
    QSignalSpy invalid(&module, &ISystemIntegrationModule::hardwareIdChangedInvalid);
    QCOMPARE(module.hardwareId(), machineId);
    // The second call returns the id already known, so the count of signals below stays at one.
    QCOMPARE(module.hardwareId(), machineId);
    QCOMPARE(valid.count(), 1);
    QCOMPARE(valid.at(0).at(0).toByteArray(), machineId);
    QCOMPARE(valid.at(0).at(1).toByteArray(), QByteArrayLiteral("8d4bd082"));
    QCOMPARE(invalid.count(), 0);
}

// Nothing here opens a window, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(tst_HardwareIdCreator)
#include "tst_HardwareIdCreator.moc"
