#include "client/modules/shell/systemIntegration/HardwareIdCreator.h"

#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/platform/HardwareSources.h"
#include "shared/utils/StringHelpers.h"

#include <QCryptographicHash>
#include <QMap>
#include <QSettings>

#include <optional>

namespace {

const QString organizationName = QStringLiteral("Zerkanhq");
const QString settingsGroup = QStringLiteral("MainApp");
const QString hardwareIdKey = QStringLiteral("HardwareId");

// Up to this many differing digits the machine is taken to be the same one with a part replaced.
constexpr int largestSmallChange = 2;

}

HardwareIdCreator::HardwareIdCreator(QObject* parent)
    : QObject(parent)
    , m_storedId(settingsAccess())
{
}

const QVector<QPair<QString, QString>>& HardwareIdCreator::propertyTable()
{
    // Keyed by class name: the map's order (ordinal, by UTF-16 code units) gives each property its position.
    static const QVector<QPair<QString, QString>> table = [] {
        const QMap<QString, QString> properties = {
            { QStringLiteral("Win32_BIOS"), QStringLiteral("Version") },
            { QStringLiteral("Win32_ComputerSystem"), QStringLiteral("PrimaryOwnerName") },
            { QStringLiteral("Win32_Keyboard"), QStringLiteral("DeviceID") },
            { QStringLiteral("Win32_OperatingSystem"), QStringLiteral("SerialNumber") },
            { QStringLiteral("Win32_PhysicalMemory"), QStringLiteral("SerialNumber") },
            { QStringLiteral("Win32_Processor"), QStringLiteral("ProcessorId") },
            { QStringLiteral("Win32_SoundDevice"), QStringLiteral("DeviceID") },
            { QStringLiteral("Win32_VideoController"), QStringLiteral("PNPDeviceID") },
        };
        QVector<QPair<QString, QString>> rows;
        for (auto it = properties.constBegin(); it != properties.constEnd(); ++it)
            rows.append(qMakePair(it.key(), it.value()));
        return rows;
    }();
    return table;
}

HardwareIdCreator::StoredIdAccess HardwareIdCreator::settingsAccess()
{
    // The user's own: the id salts what this user's client stored. The machine's (stored by an earlier client)
    // shows through until the user's client stores one.
    auto openSettings = [] {
        auto settings = std::make_unique<QSettings>(
            QSettings::IniFormat, QSettings::UserScope, organizationName, Constants::applicationName);
        settings->beginGroup(settingsGroup);
        return settings;
    };
    StoredIdAccess access;
    access.read = [openSettings] { return openSettings()->value(hardwareIdKey).toByteArray(); };
    access.write = [openSettings](const QByteArray& id) {
        auto settings = openSettings();
        settings->setValue(hardwareIdKey, id);
        settings->sync();
        if (settings->status() != QSettings::NoError)
            throw Exceptions::InternalError(
                QStringLiteral("Could not write the settings %1").arg(settings->fileName()), nullptr, ZK_SITE);
    };
    return access;
}

void HardwareIdCreator::setStoredIdAccess(const StoredIdAccess& access)
{
    m_storedId = access;
}

QStringList HardwareIdCreator::queryHardwareProperties()
{
    QStringList texts;
    for (const auto& row : propertyTable()) {
        const HardwareSources::Reading reading = HardwareSources::read(row.first, row.second);
        if (!reading.ok) {
            LOG_ERROR("Query for %1.%2 failed: %3", row.first, row.second, reading.error);
            return texts;
        }
        texts.append(reading.text);
    }
    return texts;
}

QByteArray HardwareIdCreator::computeHardwareId()
{
    QByteArray id;
    for (const QString& text : queryHardwareProperties()) {
        // An empty text gives the first digit of the SHA-1 of no bytes, "d".
        const QByteArray digest = QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1).toHex();
        id.append(digest.at(0));
    }
    return id;
}

QByteArray HardwareIdCreator::storedHardwareId(bool* ok)
{
    *ok = false;
    try {
        const QByteArray stored = m_storedId.read ? m_storedId.read() : QByteArray();
        *ok = bool(m_storedId.read);
        return stored;
    } catch (const Exception& error) {
        LOG_ERROR("Could not read the stored hardware id: %1", error.message());
    }
    return QByteArray();
}

QByteArray HardwareIdCreator::createHardwareId()
{
    if (m_hardwareId.isEmpty()) {
        const QByteArray id = computeHardwareId();
        if (id.size() == propertyTable().size()) {
            m_hardwareId = id;
            checkHardwareIdChange(id);
        } else {
            LOG_WARN("The hardware id could not be read completely; the stored one stays in use");
            bool ok = false;
            const QByteArray stored = storedHardwareId(&ok);
            return stored.size() == propertyTable().size() ? stored : QByteArray();
        }
    }
    return m_hardwareId;
}

void HardwareIdCreator::checkHardwareIdChange(const QByteArray& newHardwareId)
{
    bool ok = false;
    const QByteArray stored = storedHardwareId(&ok);
    // Without the stored id no change can be told; storing now could overwrite an id that is still good.
    if (!ok)
        return;
    const QString newText = QString::fromLatin1(newHardwareId);
    const QString storedText = QString::fromLatin1(stored);
    // Lengths that differ (nothing stored yet, among others) count as a large change.
    const std::optional<int> distance = newText.size() == storedText.size()
        ? std::optional<int>(StringHelpers::hammingDistance(newText, storedText))
        : std::nullopt;
    if (distance && *distance == 0)
        return;
    try {
        if (m_storedId.write)
            m_storedId.write(newHardwareId);
    } catch (const Exception& error) {
        LOG_ERROR("Could not store the hardware id: %1", error.message());
    }
    if (distance && *distance <= largestSmallChange)
        emit hardwareIdChangedValid(newHardwareId, stored);
    else
        emit hardwareIdChangedInvalid(newHardwareId, stored);
}

#include "moc_HardwareIdCreator.cpp"
