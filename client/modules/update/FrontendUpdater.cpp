#include "client/modules/update/FrontendUpdater.h"

#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/VersionNumber.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <stdio.h>
#include <unistd.h>

namespace Update {

namespace {

const QString resourcesFolderName = QStringLiteral("resources");

QByteArray nativePath(const QString& folder, const QString& name)
{
    return QFile::encodeName(folder + QLatin1Char('/') + name);
}

[[noreturn]] void failStep(const QString& step, const QString& path)
{
    throw Exceptions::IO::File::Write(
        QStringLiteral("%1: %2").arg(step, QString::fromLocal8Bit(std::strerror(errno))), nullptr, ZK_SITE, path);
}

bool exists(const QByteArray& path)
{
    return ::access(path.constData(), F_OK) == 0;
}

}

const QString FrontendUpdater::packageFileName = QStringLiteral("frontend.pak");
const QString FrontendUpdater::updateFileName = QStringLiteral("frontend.pak.update");
const QString FrontendUpdater::backupFileName = QStringLiteral("temp.pak");
const QString FrontendUpdater::versionFileName = QStringLiteral("frontend.pak.version");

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

bool FrontendUpdater::usesUserPackage(const QString& shippedVersion, const QString& packageFolder)
{
    const QString folder = packageFolder.isEmpty() ? userPackageFolder() : packageFolder;
    const QString own = userPackageVersion(folder);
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

QString FrontendUpdater::activePackageVersion(const QString& shippedVersion, const QString& packageFolder)
{
    return usesUserPackage(shippedVersion, packageFolder) ? userPackageVersion(packageFolder) : shippedVersion;
}

QString FrontendUpdater::userPackageVersion(const QString& packageFolder)
{
    const QString folder = packageFolder.isEmpty() ? userPackageFolder() : packageFolder;
    if (!FileUtils::fileExists(folder + QLatin1Char('/') + packageFileName))
        return QString();
    QFile record(folder + QLatin1Char('/') + versionFileName);
    if (!record.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(record.readAll()).trimmed();
}

QString FrontendUpdater::updateFilePath()
{
    ensurePrivateFolder(m_packageFolder);
    return m_packageFolder + QLatin1Char('/') + updateFileName;
}

void FrontendUpdater::applyUpdate()
{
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
    const QString update = updateFilePath();
    // Checked again right before use: the file may have waited since an earlier start.
    if (!isUpdateFileValid()) {
        FileUtils::remove(update);
        throw Exceptions::IO::File::Write(
            QStringLiteral("The new package does not have the expected hash"), nullptr, ZK_SITE, update);
    }
    const QByteArray updatePath = QFile::encodeName(update);
    const QByteArray package = nativePath(m_packageFolder, packageFileName);
    const QByteArray backup = nativePath(m_packageFolder, backupFileName);

    // Left by a swap that was interrupted: the package it saved is either in place again or superseded.
    if (exists(backup) && ::unlink(backup.constData()) != 0)
        failStep(QStringLiteral("Could not remove the stale backup"), QFile::decodeName(backup));
    const bool hadPackage = exists(package);
    if (hadPackage && ::link(package.constData(), backup.constData()) != 0)
        failStep(QStringLiteral("Could not keep the package in place"), QFile::decodeName(package));
    // One rename: at every moment the package's name holds either the old package or the new one.
    if (::rename(updatePath.constData(), package.constData()) != 0) {
        const int error = errno;
        ::unlink(backup.constData());
        errno = error;
        failStep(QStringLiteral("Could not put the new package in place"), update);
    }

    QSaveFile record(m_packageFolder + QLatin1Char('/') + versionFileName);
    const bool recorded
        = record.open(QIODevice::WriteOnly) && record.write(updateInfo().version.toUtf8()) >= 0 && record.commit();
    if (!recorded) {
        // The package and its recorded version stay a pair: the previous package goes back.
        const bool restored
            = hadPackage ? ::rename(backup.constData(), package.constData()) == 0 : ::unlink(package.constData()) == 0;
        if (!restored)
            LOG_ERROR("Could not restore the previous package: %1", QString::fromLocal8Bit(std::strerror(errno)));
        throw Exceptions::IO::File::Write(
            QStringLiteral("Could not record the package's version: %1").arg(record.errorString()),
            nullptr,
            ZK_SITE,
            record.fileName());
    }
    LOG_INFO("Successfully applied new frontend. Cleaning up.");
    if (hadPackage && ::unlink(backup.constData()) != 0)
        LOG_WARN("Could not delete  file: %1", QFile::decodeName(backup));
}

}
