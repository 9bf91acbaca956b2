/*
 * Manages a downloaded web UI package in the user's folder and decides whether it or the shipped
 * one is used. The static functions compare the recorded version with the shipped one, while
 * applyUpdate() checks a finished download and swaps it in together with its version record.
 * Package and record count as a pair, so settleSwap() runs before either is read and before the
 * download path is handed out.
 */
#include "client/modules/update/FrontendUpdater.h"

#include "shared/platform/AtomicFile.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/VersionNumber.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Update {

namespace {

const QString resourcesFolderName = QStringLiteral("resources");

QByteArray nativePath(const QString& folder, const QString& name)
{
    return QFile::encodeName(folder + QLatin1Char('/') + name);
}

// Takes the reason from errno, so it has to be called before anything else can change that value.
[[noreturn]] void failStep(const QString& step, const QString& path)
{
    throw Exceptions::IO::File::Write(
        QStringLiteral("%1: %2").arg(step, QString::fromLocal8Bit(std::strerror(errno))), nullptr, ZK_SITE, path);
}

// Also false when the path cannot be looked up, for example because a folder on the way may not be
// entered.
bool exists(const QByteArray& path)
{
    return ::access(path.constData(), F_OK) == 0;
}

// Finishes or undoes a swap of the package and its version that an ended client left half-way, before either is
// read or a new update is downloaded.
void settleSwap(const QString& folder)
{
    AtomicFile::settleBoth(folder,
        QFile::encodeName(FrontendUpdater::packageFileName),
        QFile::encodeName(FrontendUpdater::versionFileName));
}

}

const QString FrontendUpdater::packageFileName = QStringLiteral("frontend.pak");
const QString FrontendUpdater::updateFileName = QStringLiteral("frontend.pak.update");
const QString FrontendUpdater::backupFileName = QStringLiteral("temp.pak");
const QString FrontendUpdater::versionFileName = QStringLiteral("frontend.pak.version");

// An empty folder name stands for the user's own package folder, here and in the static functions
// below.
FrontendUpdater::FrontendUpdater(const QString& packageFolder, QObject* parent)
    : Updater(parent)
    , m_packageFolder(packageFolder.isEmpty() ? userPackageFolder() : packageFolder)
{
}

QString FrontendUpdater::userPackageFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
        + resourcesFolderName;
}

// More than a query, because it deletes an outdated download. With 1.2.0 shipped, a downloaded
// 1.3.0 is used, a downloaded 1.2.0 stays on disk unused, and a downloaded 1.1.0 is removed.
bool FrontendUpdater::usesUserPackage(const QString& shippedVersion, const QString& packageFolder)
{
    const QString folder = packageFolder.isEmpty() ? userPackageFolder() : packageFolder;
    const QString own = userPackageVersion(folder);
    // Empty covers a missing package, a missing or unreadable record and a blank one; in all these
    // cases the shipped package is used.
    if (own.isEmpty())
        return false;
    const int order
        = VersionNumber::compare(VersionNumber(own.toStdString()), VersionNumber(shippedVersion.toStdString()));
    if (order == VersionNumber::Higher)
        return true;
    if (order == VersionNumber::Lower) {
        LOG_USE_LOGGER("FrontendUpdater");
        LOG_INFO("The client's own web UI package %1 is newer than the downloaded %2; removing the download",
            shippedVersion,
            own);
        // The package first: a version record without its package counts as no package.
        if (!FileUtils::remove(folder + QLatin1Char('/') + packageFileName)
            || !FileUtils::remove(folder + QLatin1Char('/') + versionFileName))
            LOG_WARN("Could not remove the downloaded web UI package in %1", folder);
    }
    return false;
}

QString FrontendUpdater::activePackagePath(
    const QString& shippedPackagePath, const QString& shippedVersion, const QString& packageFolder)
{
    const QString folder = packageFolder.isEmpty() ? userPackageFolder() : packageFolder;
    return usesUserPackage(shippedVersion, folder) ? folder + QLatin1Char('/') + packageFileName : shippedPackagePath;
}

// Rests on the same decision as activePackagePath(), so with the same arguments both speak of the
// same package.
QString FrontendUpdater::activePackageVersion(const QString& shippedVersion, const QString& packageFolder)
{
    return usesUserPackage(shippedVersion, packageFolder) ? userPackageVersion(packageFolder) : shippedVersion;
}

QString FrontendUpdater::userPackageVersion(const QString& packageFolder)
{
    const QString folder = packageFolder.isEmpty() ? userPackageFolder() : packageFolder;
    // Has to come before the check for the package: an interrupted swap could otherwise show a
    // missing package or a version that belongs to the other one.
    settleSwap(folder);
    if (!FileUtils::fileExists(folder + QLatin1Char('/') + packageFileName))
        return QString();
    QFile record(folder + QLatin1Char('/') + versionFileName);
    if (!record.open(QIODevice::ReadOnly))
        return QString();
    // Trimming lets a record that ends in a line break still give a plain version.
    return QString::fromUtf8(record.readAll()).trimmed();
}

QString FrontendUpdater::updateFilePath()
{
    // The folder is made ready first, since both settling and downloading work inside it. Settling
    // comes before the path is returned because the update file is itself the source of a swap.
    ensurePrivateFolder(m_packageFolder);
    settleSwap(m_packageFolder);
    return m_packageFolder + QLatin1Char('/') + updateFileName;
}

void FrontendUpdater::applyUpdate()
{
    // Ends in either updateFailed or updateCompleted. Only file errors are caught here; exceptions
    // of other types pass on to the caller.
    try {
        swapPackage();
    } catch (const Exceptions::IO::File& error) {
        LOG_ERROR("Error while applying update. %1 (%2)", error.message(), error.filePath());
        emit updateFailed();
        return;
    }
    emit updateCompleted();
}

void FrontendUpdater::swapPackage()
{
    // Besides giving the path, this call settles an earlier interrupted swap, so the check and the
    // replacement below start from a consistent folder.
    const QString update = updateFilePath();
    // Checked again right before use: the file may have waited since an earlier start.
    if (!isUpdateFileValid()) {
        // Removed so that a later attempt does not find the same bad file again.
        FileUtils::remove(update);
        throw Exceptions::IO::File::Write(
            QStringLiteral("The new package does not have the expected hash"), nullptr, ZK_SITE, update);
    }
    // Left by a swap of an earlier client, which kept the package under that name meanwhile.
    const QByteArray backup = nativePath(m_packageFolder, backupFileName);
    // A backup that cannot be removed ends the update here, while the installed package and its
    // record are still untouched.
    if (exists(backup) && ::unlink(backup.constData()) != 0)
        failStep(QStringLiteral("Could not remove the stale backup"), QFile::decodeName(backup));
    // The package and its recorded version are one pair: both new or both as they were.
    AtomicFile::Replacement package;
    package.name = QFile::encodeName(packageFileName);
    package.source = QFile::encodeName(updateFileName);
    // The package comes from a file already in the folder, the record from bytes in memory. Both
    // names are relative to m_packageFolder.
    AtomicFile::Replacement record;
    record.name = QFile::encodeName(versionFileName);
    // This is the text that userPackageVersion() reads back and usesUserPackage() compares with
    // the shipped version at a later start.
    record.content = updateInfo().version.toUtf8();
    if (!AtomicFile::replaceBoth(m_packageFolder, package, record))
        failStep(QStringLiteral("Could not put the new package and its version in place"), update);
    LOG_INFO("Successfully applied new frontend.");
}

}

#include "moc_FrontendUpdater.cpp"
