#include "client/modules/update/UpdateDecision.h"

#include "shared/utils/VersionNumber.h"

#include <QRegularExpression>

namespace Update {

namespace VersionInfoKey {
const QString version = QStringLiteral("version");
const QString minimumVersionForDelayedUpdate = QStringLiteral("minimumVersionForDelayedUpdate");
const QString patch = QStringLiteral("patch");
const QString full = QStringLiteral("full");
const QString frontend = QStringLiteral("frontend");
const QString minVersion = QStringLiteral("minVersion");
const QString minVersionForDelayedUpdate = QStringLiteral("minVersionForDelayedUpdate");
const QString url = QStringLiteral("url");
const QString hash = QStringLiteral("hash");
}

namespace {

// Every value is read as text, so a number counts as its digits.
QString text(const QVariantMap& map, const QString& key)
{
    return map.value(key).toString();
}

VersionNumber versionOf(const QString& text)
{
    return VersionNumber(text.toStdString());
}

void takeFile(UpdateInfo& info, const QVariantMap& file)
{
    info.url = QUrl(text(file, VersionInfoKey::url));
    info.hash = text(file, VersionInfoKey::hash).toLatin1();
}

}

bool isClientVersionInfo(const QVariantMap& versionInfo)
{
    return !text(versionInfo, VersionInfoKey::version).trimmed().isEmpty();
}

bool isApplicable(const UpdateInfo& info)
{
    if (info.kind == UpdateInfo::Nothing)
        return true;
    static const QRegularExpression sha512(QStringLiteral("^[0-9a-fA-F]{128}$"));
    return !info.url.isEmpty() && info.url.isValid() && sha512.match(QString::fromLatin1(info.hash)).hasMatch();
}

void analyzeClientUpdate(UpdateInfo& info, const QVariantMap& versionInfo, const QString& installedVersion)
{
    using namespace VersionInfoKey;
    const VersionNumber installed = versionOf(installedVersion);
    const VersionNumber offered = versionOf(text(versionInfo, version));
    if (!(installed != offered))
        return;
    info.kind = UpdateInfo::ClientProgram;
    info.version = QString::fromStdString(offered.toString());
    // An offer below the installed version sets the client back, at once and from the full program.
    const bool downgrade = offered < installed;
    info.mandatory = installed < versionOf(text(versionInfo, minimumVersionForDelayedUpdate)) || downgrade ? 1 : 0;
    const QVariantMap patchFile = versionInfo.value(patch).toMap();
    if (!(installed < versionOf(text(patchFile, minVersion))) && !downgrade) {
        info.isPatch = 1;
        takeFile(info, patchFile);
    } else {
        info.isPatch = 0;
        takeFile(info, versionInfo.value(full).toMap());
    }
}

void analyzeFrontendUpdate(UpdateInfo& info, const QVariantMap& versionInfo, const QString& frontendVersion)
{
    using namespace VersionInfoKey;
    const QVariantMap package = versionInfo.value(frontend).toMap();
    const VersionNumber stored = versionOf(frontendVersion);
    const VersionNumber offered = versionOf(text(package, version));
    if (!(stored != offered))
        return;
    info.kind = UpdateInfo::FrontendPackage;
    info.isPatch = 0;
    takeFile(info, package);
    info.version = QString::fromStdString(offered.toString());
    info.mandatory = stored < versionOf(text(package, minVersionForDelayedUpdate)) || offered < stored ? 1 : 0;
}

UpdateInfo analyzeClientVersionInfo(
    const QVariantMap& versionInfo, const QString& installedVersion, const QString& frontendVersion)
{
    UpdateInfo info;
    analyzeClientUpdate(info, versionInfo, installedVersion);
    if (info.kind == UpdateInfo::Nothing)
        analyzeFrontendUpdate(info, versionInfo, frontendVersion);
    return info;
}

}
