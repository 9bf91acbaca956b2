#include "shared/platform/HardwareSources.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace HardwareSources {

namespace {

const char* const rootVariable = "ZK_HARDWARE_ROOT";

// Bit EV_REP of an input device's event types: only real keyboards repeat keys (power buttons and the like
// have the "kbd" handler too).
constexpr quint64 autoRepeatEventBit = quint64(1) << 0x14;

QString sourcePath(const QString& relative)
{
    return QDir(root()).filePath(relative);
}

// A file that does not exist is a source this machine lacks: empty text. One that exists but cannot be read
// fails the reading.
Reading readSourceFile(const QString& relative)
{
    Reading reading;
    QFile file(sourcePath(relative));
    if (!file.exists())
        return reading;
    if (!file.open(QIODevice::ReadOnly)) {
        reading.ok = false;
        reading.error = QStringLiteral("Cannot open %1: %2").arg(file.fileName(), file.errorString());
        return reading;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reading.ok = false;
        reading.error = QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString());
        return reading;
    }
    reading.text = QString::fromUtf8(content).trimmed();
    return reading;
}

// The blocks of a /proc file made of "key: value" lines with blank lines between records.
QVector<QMap<QString, QString>> records(const QString& text, const QRegularExpression& separator)
{
    QVector<QMap<QString, QString>> result;
    QMap<QString, QString> current;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                result.append(current);
            current.clear();
            continue;
        }
        const QRegularExpressionMatch match = separator.match(line);
        if (match.hasMatch())
            current.insert(match.captured(1).trimmed(), match.captured(2).trimmed());
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

// Each processor package once (the first logical processor of every "physical id"), by the fields that name
// the processor model; microcode, flags and clock speeds change with updates and load, so they stay out.
Reading readProcessorIds()
{
    Reading reading = readSourceFile(QStringLiteral("proc/cpuinfo"));
    if (!reading.ok || reading.text.isEmpty())
        return reading;
    static const QRegularExpression separator(QStringLiteral("^([^:]+):(.*)$"));
    static const QStringList identityKeys = {
        QStringLiteral("vendor_id"),
        QStringLiteral("cpu family"),
        QStringLiteral("model"),
        QStringLiteral("stepping"),
        QStringLiteral("CPU implementer"),
        QStringLiteral("CPU architecture"),
        QStringLiteral("CPU variant"),
        QStringLiteral("CPU part"),
        QStringLiteral("CPU revision"),
    };
    QMap<int, QString> packages;
    for (const auto& record : records(reading.text, separator)) {
        QStringList values;
        for (const QString& key : identityKeys) {
            if (record.contains(key))
                values.append(record.value(key));
        }
        if (values.isEmpty())
            continue;
        const int package = record.value(QStringLiteral("physical id"), QStringLiteral("0")).toInt();
        if (!packages.contains(package))
            packages.insert(package, values.join(QLatin1Char('-')));
    }
    reading.text = QStringList(packages.values()).join(QString());
    return reading;
}

// Every keyboard by its bus, vendor, product and version ids, in the kernel's order.
Reading readKeyboardIds()
{
    Reading reading = readSourceFile(QStringLiteral("proc/bus/input/devices"));
    if (!reading.ok || reading.text.isEmpty())
        return reading;
    static const QRegularExpression separator(QStringLiteral("^([A-Z]): (.*)$"));
    static const QRegularExpression eventBits(QStringLiteral("(?:^|\\s)EV=([0-9a-fA-F]+)"));
    QString text;
    for (const auto& record : records(reading.text, separator)) {
        const QStringList handlers = record.value(QStringLiteral("H"))
                                         .section(QLatin1Char('='), 1)
                                         .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QRegularExpressionMatch events = eventBits.match(record.value(QStringLiteral("B")));
        bool parsed = false;
        const quint64 eventMask = events.hasMatch() ? events.captured(1).toULongLong(&parsed, 16) : 0;
        if (handlers.contains(QStringLiteral("kbd")) && parsed && (eventMask & autoRepeatEventBit))
            text += record.value(QStringLiteral("I"));
    }
    reading.text = text;
    return reading;
}

// The names in a folder. A folder that does not exist is a device class this machine lacks: no names. One that
// exists but cannot be listed (no rights, no file descriptor left) fails the reading, so that a passing failure
// never reads as a machine without such devices. QDir cannot tell these apart.
bool listFolder(const QString& relative, QStringList* names, Reading* reading)
{
    const QString path = sourcePath(relative);
    DIR* folder = ::opendir(QFile::encodeName(path).constData());
    if (!folder) {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        reading->ok = false;
        reading->error = QStringLiteral("Cannot list %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names->append(name);
    }
    const int readError = errno;
    ::closedir(folder);
    if (readError != 0) {
        reading->ok = false;
        reading->error = QStringLiteral("Cannot list %1: %2").arg(path, QString::fromLocal8Bit(strerror(readError)));
        return false;
    }
    return true;
}

// The device alias ("pci:v...d...") of every device of a class whose entries are named prefix + number, in the
// order of the numbers.
Reading readDeviceAliases(const QString& classFolder, const QString& prefix)
{
    Reading reading;
    const QRegularExpression entryName(QStringLiteral("^%1([0-9]+)$").arg(QRegularExpression::escape(prefix)));
    QStringList names;
    if (!listFolder(classFolder, &names, &reading))
        return reading;
    QMap<int, QString> entries;
    for (const QString& entry : qAsConst(names)) {
        const QRegularExpressionMatch match = entryName.match(entry);
        if (match.hasMatch())
            entries.insert(match.captured(1).toInt(), entry);
    }
    for (const QString& entry : entries) {
        const Reading alias
            = readSourceFile(classFolder + QLatin1Char('/') + entry + QStringLiteral("/device/modalias"));
        if (!alias.ok)
            return alias;
        reading.text += alias.text;
    }
    return reading;
}

Reading noSource()
{
    return Reading();
}

}

QString root()
{
    const QString configured = qEnvironmentVariable(rootVariable);
    return configured.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(configured);
}

Reading read(const QString& wmiClass, const QString& property)
{
    using Source = std::function<Reading()>;
    // The owner name of the Windows installation and the serial numbers of memory modules have no source that
    // an ordinary user may read (the memory's lies in root-only DMI tables); reading them as root only would
    // give the same machine two ids.
    static const QMap<QPair<QString, QString>, Source> sources = {
        { { QStringLiteral("Win32_BIOS"), QStringLiteral("Version") },
            [] { return readSourceFile(QStringLiteral("sys/class/dmi/id/bios_version")); } },
        { { QStringLiteral("Win32_ComputerSystem"), QStringLiteral("PrimaryOwnerName") }, noSource },
        { { QStringLiteral("Win32_Keyboard"), QStringLiteral("DeviceID") }, readKeyboardIds },
        { { QStringLiteral("Win32_OperatingSystem"), QStringLiteral("SerialNumber") },
            [] { return readSourceFile(QStringLiteral("etc/machine-id")); } },
        { { QStringLiteral("Win32_PhysicalMemory"), QStringLiteral("SerialNumber") }, noSource },
        { { QStringLiteral("Win32_Processor"), QStringLiteral("ProcessorId") }, readProcessorIds },
        { { QStringLiteral("Win32_SoundDevice"), QStringLiteral("DeviceID") },
            [] { return readDeviceAliases(QStringLiteral("sys/class/sound"), QStringLiteral("card")); } },
        { { QStringLiteral("Win32_VideoController"), QStringLiteral("PNPDeviceID") },
            [] { return readDeviceAliases(QStringLiteral("sys/class/drm"), QStringLiteral("card")); } },
    };
    const auto source = sources.constFind(qMakePair(wmiClass, property));
    return source == sources.constEnd() ? Reading() : (*source)();
}

}
