/*
 * Checks what HardwareSources::read() returns for pairs of a WMI class and a property when the
 * data comes from Linux system files. Before each test, init() builds a new fake tree and points
 * ZK_HARDWARE_ROOT at it, so a test may remove or spoil parts without affecting the next. The
 * tests separate three outcomes: a text, a successful but empty reading when a source does not
 * exist, and a failed reading when a source exists but cannot be read or listed.
 */
#include "shared/platform/HardwareSources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// Reads a fake /sys, /proc and /etc tree (ZK_HARDWARE_ROOT) laid out as the kernel and systemd lay them out.
class tst_HardwareSources : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void read_data();
    void read();
    void missingSourcesReadEmpty_data();
    void missingSourcesReadEmpty();
    void unreadableSourceFails();
    void listingFailureFails_data();
    void listingFailureFails();

private:
    void write(const QString& relative, const QByteArray& content);

    // Replaced by init() before each test; the reset deletes the previous tree from the disk.
    QScopedPointer<QTemporaryDir> m_root;
};

// Creates the missing parent folders first, so callers may name files in any order. A failed
// QVERIFY here returns from this helper, not from its caller, though the test still counts as
// failed.
void tst_HardwareSources::write(const QString& relative, const QByteArray& content)
{
    const QString path = m_root->filePath(relative);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void tst_HardwareSources::init()
{
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // The variable has to be set before the first call into HardwareSources. The comparison below
    // shows that the new root is picked up each time, although the process has used other roots in
    // earlier tests.
    qputenv("ZK_HARDWARE_ROOT", QFile::encodeName(m_root->path()));
    QCOMPARE(HardwareSources::root(), QDir::cleanPath(m_root->path()));

    // The space and the newline at the end must be trimmed: the expected reading is "F.42".
    write(QStringLiteral("sys/class/dmi/id/bios_version"), "F.42 \n");
    write(QStringLiteral("etc/machine-id"), "0123456789abcdef0123456789abcdef\n");
    // Three logical processors on two physical ones. Processors 0 and 1 share vendor, family 6,
    // model 158, stepping 10 and physical id 0, and must give a single entry,
    // GenuineIntel-6-158-10, although their clock speeds differ and the second has no model name.
    // Processor 2 adds GenuineIntel-6-85-4.
    write(QStringLiteral("proc/cpuinfo"),
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nmodel name\t: Intel Core\n"
        "stepping\t: 10\nmicrocode\t: 0xf0\ncpu MHz\t\t: 800.000\nphysical id\t: 0\nflags\t\t: fpu vme\n\n"
        "processor\t: 1\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\n"
        "cpu MHz\t\t: 3400.000\nphysical id\t: 0\n\n"
        "processor\t: 2\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\nstepping\t: 4\n"
        "physical id\t: 1\n\n");
    // Of these four devices two count as keyboards. The power button also has the kbd handler, so
    // that handler alone must not decide; its EV=3 differs from the EV=120013 of both keyboards.
    // The mouse has no kbd handler although it comes from the same vendor as the second keyboard.
    // That keyboard has no "P:" line and its block ends without a blank line, and it must still be
    // found.
    write(QStringLiteral("proc/bus/input/devices"),
        "I: Bus=0019 Vendor=0000 Product=0001 Version=0000\nN: Name=\"Power Button\"\nP: Phys=PNP0C0C/button/input0\n"
        "H: Handlers=kbd event0 \nB: PROP=0\nB: EV=3\nB: KEY=10000000000000 0\n\n"
        "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\nN: Name=\"AT Translated Set 2 keyboard\"\n"
        "P: Phys=isa0060/serio0/input0\nH: Handlers=sysrq kbd event1 leds \nB: PROP=0\nB: EV=120013\n\n"
        "I: Bus=0003 Vendor=046d Product=c52b Version=0111\nN: Name=\"Logitech USB Receiver Mouse\"\n"
        "H: Handlers=mouse0 event2 \nB: EV=17\n\n"
        "I: Bus=0003 Vendor=046d Product=c31c Version=0110\nN: Name=\"Logitech USB Keyboard\"\n"
        "H: Handlers=sysrq kbd leds event3 \nB: PROP=0\nB: EV=120013\n");
    // The expected text has card2 before card10, so cards are ordered by number; sorted as text,
    // "card10" would come first. The entries controlC2 and timer have no alias and must add
    // nothing.
    write(QStringLiteral("sys/class/sound/card10/device/modalias"), "usb:v046Dp0A44d0100\n");
    write(QStringLiteral("sys/class/sound/card2/device/modalias"), "pci:v00008086d0000A170sv00001028sd000007A1\n");
    write(QStringLiteral("sys/class/sound/controlC2/uevent"), "MAJOR=116\n");
    write(QStringLiteral("sys/class/sound/timer/uevent"), "MAJOR=116\n");
    // The render node carries the same alias as card0, and the connector card0-HDMI-A-1 has none.
    // The expected text holds the alias once, so neither of them may count as another card.
    write(QStringLiteral("sys/class/drm/card0/device/modalias"), "pci:v000010DEd00001B80sv00001458sd00003702\n");
    write(QStringLiteral("sys/class/drm/card0-HDMI-A-1/status"), "connected\n");
    write(QStringLiteral("sys/class/drm/renderD128/device/modalias"), "pci:v000010DEd00001B80sv00001458sd00003702\n");
}

void tst_HardwareSources::read_data()
{
    QTest::addColumn<QString>("wmiClass");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("text");

    QTest::newRow("bios") << "Win32_BIOS"
                          << "Version"
                          << "F.42";
    // A property without a source here reads as an empty text with ok set, not as an error. The
    // memory row below and the unknown names at the end of the table expect the same.
    QTest::newRow("owner") << "Win32_ComputerSystem"
                           << "PrimaryOwnerName"
                           << "";
    // Entries follow one another without a separator, in the order of the devices file.
    QTest::newRow("keyboards") << "Win32_Keyboard"
                               << "DeviceID"
                               << "Bus=0011 Vendor=0001 Product=0001 Version=ab41"
                                  "Bus=0003 Vendor=046d Product=c31c Version=0110";
    QTest::newRow("system") << "Win32_OperatingSystem"
                            << "SerialNumber"
                            << "0123456789abcdef0123456789abcdef";
    QTest::newRow("memory") << "Win32_PhysicalMemory"
                            << "SerialNumber"
                            << "";
    QTest::newRow("processors") << "Win32_Processor"
                                << "ProcessorId"
                                << "GenuineIntel-6-158-10GenuineIntel-6-85-4";
    QTest::newRow("sound cards") << "Win32_SoundDevice"
                                 << "DeviceID"
                                 << "pci:v00008086d0000A170sv00001028sd000007A1usb:v046Dp0A44d0100";
    QTest::newRow("video") << "Win32_VideoController"
                           << "PNPDeviceID"
                           << "pci:v000010DEd00001B80sv00001458sd00003702";
    QTest::newRow("unknown class") << "Win32_Fan"
                                   << "DeviceID"
                                   << "";
    QTest::newRow("unknown property") << "Win32_BIOS"
                                      << "Manufacturer"
                                      << "";
}

void tst_HardwareSources::read()
{
    QFETCH(QString, wmiClass);
    QFETCH(QString, property);
    QFETCH(QString, text);
    const HardwareSources::Reading reading = HardwareSources::read(wmiClass, property);
    QVERIFY2(reading.ok, qPrintable(reading.error));
    QCOMPARE(reading.text, text);
    // The same machine reads the same way every time.
    QCOMPARE(HardwareSources::read(wmiClass, property).text, text);
}

// Each row removes one part of the tree. The removed path may lie well above the file that is
// read, as with "proc" for cpuinfo, so a missing parent folder has to count the same as a missing
// file.
void tst_HardwareSources::missingSourcesReadEmpty_data()
{
    QTest::addColumn<QString>("wmiClass");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("removed");
    QTest::newRow("no DMI") << "Win32_BIOS"
                            << "Version"
                            << "sys/class/dmi";
    QTest::newRow("no input devices") << "Win32_Keyboard"
                                      << "DeviceID"
                                      << "proc/bus";
    QTest::newRow("no machine id") << "Win32_OperatingSystem"
                                   << "SerialNumber"
                                   << "etc";
    QTest::newRow("no cpuinfo") << "Win32_Processor"
                                << "ProcessorId"
                                << "proc";
    QTest::newRow("no sound cards") << "Win32_SoundDevice"
                                    << "DeviceID"
                                    << "sys/class/sound";
    QTest::newRow("sound card without alias") << "Win32_SoundDevice"
                                              << "DeviceID"
                                              << "sys/class/sound/card2/device";
    QTest::newRow("no graphics") << "Win32_VideoController"
                                 << "PNPDeviceID"
                                 << "sys/class/drm";
}

void tst_HardwareSources::missingSourcesReadEmpty()
{
    QFETCH(QString, wmiClass);
    QFETCH(QString, property);
    QFETCH(QString, removed);
    QVERIFY(QDir(m_root->filePath(removed)).removeRecursively());
    const HardwareSources::Reading reading = HardwareSources::read(wmiClass, property);
    QVERIFY2(reading.ok, qPrintable(reading.error));
    // The one row where something remains: card2 loses its alias, is left out without an error,
    // and card10 still reads.
    if (removed.endsWith(QLatin1String("card2/device")))
        QCOMPARE(reading.text, QStringLiteral("usb:v046Dp0A44d0100"));
    else
        QCOMPARE(reading.text, QString());
}

void tst_HardwareSources::unreadableSourceFails()
{
    // A directory in place of the file cannot be read, whoever runs the test (root ignores file modes).
    QVERIFY(QFile::remove(m_root->filePath(QStringLiteral("etc/machine-id"))));
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("etc/machine-id"))));
    const HardwareSources::Reading reading
        = HardwareSources::read(QStringLiteral("Win32_OperatingSystem"), QStringLiteral("SerialNumber"));
    QVERIFY(!reading.ok);
    QVERIFY(reading.error.contains(QStringLiteral("machine-id")));

    // The alias is a plain file here, so its folder has to go before mkpath() can make a directory
    // of that name. The alias of renderD128 stays readable, yet the reading must fail: one card
    // that cannot be read spoils the whole result instead of being left out.
    QVERIFY(QDir(m_root->filePath(QStringLiteral("sys/class/drm/card0/device"))).removeRecursively());
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("sys/class/drm/card0/device/modalias"))));
    QVERIFY(!HardwareSources::read(QStringLiteral("Win32_VideoController"), QStringLiteral("PNPDeviceID")).ok);
}

void tst_HardwareSources::listingFailureFails_data()
{
    QTest::addColumn<QString>("wmiClass");
    QTest::addColumn<QString>("property");
    QTest::newRow("sound cards") << "Win32_SoundDevice"
                                 << "DeviceID";
    QTest::newRow("video") << "Win32_VideoController"
                           << "PNPDeviceID";
}

// Uses up the process's file descriptors, reads once in that state, and puts everything back
// before it checks the result.
void tst_HardwareSources::listingFailureFails()
{
    QFETCH(QString, wmiClass);
    QFETCH(QString, property);
    // A folder of devices that exists but cannot be listed right now (here: no file descriptor left, which any
    // process may run into) is a failed reading, not a machine without such devices.
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // A low soft limit keeps the loop below short. The hard limit stays as it was, so the saved
    // value can be restored without privileges.
    lowered.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    // Runs until open() fails, after which no descriptor is left for listing a folder.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    // The result is kept and checked after the clean-up. A failing QVERIFY returns at once and
    // would leave the process without descriptors for the tests that follow.
    const HardwareSources::Reading reading = HardwareSources::read(wmiClass, property);
    for (int fd : taken)
        ::close(fd);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);

    QVERIFY(!reading.ok);
    QVERIFY2(reading.error.contains(QStringLiteral("sys/class/")), qPrintable(reading.error));
    // With descriptors available again the same reading succeeds, so the failure must not have
    // been remembered.
    QVERIFY(HardwareSources::read(wmiClass, property).ok);
}

QTEST_GUILESS_MAIN(tst_HardwareSources)
#include "tst_HardwareSources.moc"
