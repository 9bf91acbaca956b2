/*
 * Turns the fetched version record into one UpdateInfo by comparing versions, without touching a
 * file or the network. The client program is weighed first; the package is looked at only when
 * that left the kind at Nothing and the offered client version was well formed. Both parts copy
 * the file's address, hash and size through takeFile without judging them, so a caller has to pass
 * the result through isApplicable before fetching anything.
 */
#include "client/modules/update/UpdateDecision.h"

#include "shared/logging/Logging.h"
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
const QString size = QStringLiteral("size");
}

namespace {

// Every value is read as text, so a number counts as its digits.
QString text(const QVariantMap& map, const QString& key)
{
    // A missing key gives an empty text: as an offered version it is refused, as a minimum it
    // counts as 0 and so forces nothing.
    return map.value(key).toString();
}

VersionNumber versionOf(const QString& text)
{
    return VersionNumber(text.toStdString());
}

void takeFile(UpdateInfo& info, const QVariantMap& file)
{
    info.url = QUrl(text(file, VersionInfoKey::url));
    // Hexadecimal digits are the same in either case; the record's writer may have chosen upper case.
    info.hash = text(file, VersionInfoKey::hash).toLatin1().toLower();
    // A JSON number or its digits as text.
    bool isNumber = false;
    const qint64 size = file.value(VersionInfoKey::size).toLongLong(&isNumber);
    // Zero, negative and non-numeric sizes become -1, the unknown size, for which the updater
    // falls back on its own ceiling: "1048576" gives 1048576, "0" and "12 MB" give -1.
    info.size = isNumber && size > 0 ? size : -1;
}

// Logs an offered version that is no version; the offer is then taken as no update.
bool isOfferedVersion(const QString& offered, const char* what)
{
    if (isVersionText(offered))
        return true;
    LOG_USE_LOGGER("UpdateModule");
    LOG_WARN("The offered %1 version \"%2\" is not a version; no update", QString::fromLatin1(what), offered);
    return false;
}

}

bool isVersionText(const QString& text)
{
    // The anchors make the whole text count: "2.1.0-beta2" passes, while "v2.1", "2..1" and an
    // empty text fail.
    static const QRegularExpression version(
        QStringLiteral("^[0-9]{1,9}([A-Za-z_+-][0-9A-Za-z_+-]*)?(\\.[0-9]{1,9}([A-Za-z_+-][0-9A-Za-z_+-]*)?)*$"));
    return version.match(text).hasMatch();
}

bool isClientVersionInfo(const QVariantMap& versionInfo)
{
    return !text(versionInfo, VersionInfoKey::version).trimmed().isEmpty();
}

bool isApplicable(const UpdateInfo& info)
{
    // Nothing has no file to name; it passes so that the caller reaches its no-update branch
    // instead of reporting a failure.
    if (info.kind == UpdateInfo::Nothing)
        return true;
    static const QRegularExpression sha512(QStringLiteral("^[0-9a-fA-F]{128}$"));
    return !info.url.isEmpty() && info.url.isValid() && sha512.match(QString::fromLatin1(info.hash)).hasMatch();
}

void analyzeClientUpdate(UpdateInfo& info, const QVariantMap& versionInfo, const QString& installedVersion)
{
    using namespace VersionInfoKey;
    if (!isOfferedVersion(text(versionInfo, version), "client"))
        return;
    const VersionNumber installed = versionOf(installedVersion);
    const VersionNumber offered = versionOf(text(versionInfo, version));
    if (!(installed != offered))
        return;
    info.kind = UpdateInfo::ClientProgram;
    info.version = QString::fromStdString(offered.toString());
    // An offer below the installed version sets the client back, at once and from the full program.
    const bool downgrade = offered < installed;
    // With 2.0.5 installed and 2.1.0 offered, a minimum of 2.0.0 lets the update wait (0), while a
    // minimum of 2.0.6 makes it mandatory (1).
    info.mandatory = installed < versionOf(text(versionInfo, minimumVersionForDelayedUpdate)) || downgrade ? 1 : 0;
    const QVariantMap patchFile = versionInfo.value(patch).toMap();
    // The patch needs an installed version of at least its minVersion: with minVersion 2.0.0, an
    // installed 2.0.5 takes the patch and 1.9.0 the full program.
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
    if (!isOfferedVersion(text(package, version), "web UI package"))
        return;
    const VersionNumber stored = versionOf(frontendVersion);
    const VersionNumber offered = versionOf(text(package, version));
    if (!(stored != offered))
        return;
    info.kind = UpdateInfo::FrontendPackage;
    info.isPatch = 0;
    takeFile(info, package);
    info.version = QString::fromStdString(offered.toString());
    // As with the program, setting back cannot wait: stored 3.2 and offered 3.1 give 1 whatever
    // the minimum says.
    info.mandatory = stored < versionOf(text(package, minVersionForDelayedUpdate)) || offered < stored ? 1 : 0;
}

UpdateInfo analyzeClientVersionInfo(
    const QVariantMap& versionInfo, const QString& installedVersion, const QString& frontendVersion)
{
    UpdateInfo info;
    analyzeClientUpdate(info, versionInfo, installedVersion);
    // A record whose client version is broken is not trusted for the package either.
    if (info.kind == UpdateInfo::Nothing && isVersionText(text(versionInfo, VersionInfoKey::version)))
        analyzeFrontendUpdate(info, versionInfo, frontendVersion);
    return info;
}

}
