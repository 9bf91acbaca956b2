/*
 * Reads the list of redistributable installers from JSON and answers which URL and hash belong to
 * an architecture number. The constructor makes one record of each member of the list object, with
 * the member's key as the name. The two getters then choose between the x86 and x64 fields of a
 * record.
 */
#include "client/modules/online/platform/InstallersData.h"

#include "shared/logging/Logging.h"

namespace {

const QString x86DownloadUrlKey = QStringLiteral("x86_download_url");
const QString x86DownloadHashKey = QStringLiteral("x86_download_hash");
const QString x64DownloadUrlKey = QStringLiteral("x64_download_url");
const QString x64DownloadHashKey = QStringLiteral("x64_download_hash");
const QString startParametersKey = QStringLiteral("start_params");
const QString adminPrivilegeKey = QStringLiteral("is_admin_privilege_required");

const int installersDataType = qRegisterMetaType<Platform::InstallersData>("Platform::InstallersData");

QString readString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

}

namespace Platform {

// The number comes in as a plain int, so values outside the enumeration are possible: 1 gives the
// x86 URL, 2 the x64 one, and 3 an error in the log and an empty URL for the caller to check.
QUrl InstallerData::getDownloadUrl(int architecture) const
{
    switch (architecture) {
    case X86:
        return x86DownloadUrl;
    case X64:
        return x64DownloadUrl;
    default: {
        LOG_USE_LOGGER("InstallersData");
        LOG_ERROR("Could not find url for architecture %1", architecture);
        return QUrl();
    }
    }
}

QString InstallerData::getDownloadHash(int architecture) const
{
    switch (architecture) {
    case X86:
        return x86DownloadHash;
    case X64:
        return x64DownloadHash;
    default: {
        LOG_USE_LOGGER("InstallersData");
        LOG_ERROR("Could not find hash for architecture %1", architecture);
        return QString();
    }
    }
}

InstallersData::InstallersData(const QJsonObject& list)
{
    // QJsonObject keeps its keys unique and sorted, which gives the list its order by name.
    for (auto member = list.constBegin(); member != list.constEnd(); ++member) {
        const QJsonObject installer = member.value().toObject();
        InstallerData entry;
        entry.name = member.key();
        // Tolerant parsing repairs small slips such as an unencoded space in the path, where
        // strict parsing would give an invalid URL.
        entry.x86DownloadUrl = QUrl(readString(installer, x86DownloadUrlKey), QUrl::TolerantMode);
        entry.x86DownloadHash = readString(installer, x86DownloadHashKey);
        entry.x64DownloadUrl = QUrl(readString(installer, x64DownloadUrlKey), QUrl::TolerantMode);
        entry.x64DownloadHash = readString(installer, x64DownloadHashKey);
        entry.startParameters = readString(installer, startParametersKey);
        // Only the JSON boolean: a text that reads "true" is no permission to elevate.
        entry.isAdminPrivilegeRequired = installer.value(adminPrivilegeKey).toBool(false);
        // A member that is no object is added too, with nothing but its name set, so the list is
        // as long as the object has members.
        m_installers.append(entry);
    }
}

}
