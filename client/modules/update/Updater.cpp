/*
 * Brings an update file from the channel to disk, checks it and settles what happens to it.
 * start() applies a file whose hash already matches; otherwise downloadUpdate announces an update
 * that may wait, and startDownload sets up a new UpdateDownloader. Its completion comes back
 * through onDownloadCompleted to takeDownloadedFile, which applies the file, leaves it for a later
 * start, or removes it and tries once more. setUpdateInfo and setSource have to come before
 * start(), because the hash check, the size bounds and the address rest on what they store.
 */
#include "client/modules/update/Updater.h"

#include "client/modules/update/UpdateDownloader.h"
#include "shared/platform/ProcessTable.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "shared/utils/IOExceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Update {

namespace {
// The first factor makes the whole product 64-bit: 2147483648 is one more than a 32-bit int holds.
constexpr qint64 fileSizeCeiling = qint64(2) * 1024 * 1024 * 1024;
}

Updater::Updater(QObject* parent)
    : QObject(parent)
{
}

Updater::~Updater() = default;

void Updater::setSource(const QUrl& baseUrl, NetworkManager* manager)
{
    m_baseUrl = baseUrl;
    m_manager = manager;
}

void Updater::start()
{
    if (isUpdateFileValid())
        applyUpdate();
    else
        downloadUpdate();
}

bool Updater::isDownloading() const
{
    return m_downloader && m_downloader->isRunning();
}

bool Updater::isUpdateFileValid()
{
    QFile file(updateFilePath());
    if (!FileUtils::fileExists(file.fileName()) || !file.open(QIODevice::ReadOnly))
        return false;
    try {
        return HashGenerator::getFileHash(
                   QFile::decodeName(ProcessTable::descriptorPath(file.handle())), QCryptographicHash::Sha512)
            == m_info.hash.toLower();
    } catch (const Exceptions::IO::File::Read&) {
        // A file that cannot be read counts as invalid, so start() goes on to a download instead
        // of breaking off.
        return false;
    }
}

QUrl Updater::fileUrl() const
{
    return m_baseUrl.resolved(m_info.url);
}

qint64 Updater::maximumFileSize() const
{
    return fileSizeCeiling;
}

qint64 Updater::sizeBound() const
{
    return m_info.size > 0 ? m_info.size : maximumFileSize();
}

void Updater::ensurePrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!QDir().mkpath(folder))
        throw Exceptions::IO::File::Write(
            QStringLiteral("Could not create the update folder"), nullptr, ZK_SITE, folder);
    struct stat status = {};
    // lstat does not follow a link, so a link in the folder's place fails S_ISDIR even when it
    // leads to a folder. The check is needed after mkpath, which also succeeds for a folder that
    // was already there.
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw Exceptions::IO::File::Write(
            QStringLiteral("The update folder is not a folder of this user"), nullptr, ZK_SITE, folder);
    // The mask takes in the set-id and sticky bits too: 0755 and 01700 are both brought to 0700,
    // while a folder already at 0700 is left alone.
    if ((status.st_mode & 07777) != S_IRWXU && ::chmod(path.constData(), S_IRWXU) != 0)
        throw Exceptions::IO::File::Write(
            QStringLiteral("Could not make the update folder private"), nullptr, ZK_SITE, folder);
}

// The announcement is made here and not in startDownload, which the second attempt calls directly;
// so delayedUpdateDetected is not repeated for it.
void Updater::downloadUpdate()
{
    if (m_info.mandatory == 0)
        emit delayedUpdateDetected();
    startDownload();
}

void Updater::startDownload()
{
    delete m_downloader.data();
    if (m_info.size > maximumFileSize()) {
        LOG_ERROR("The update file would hold %1 bytes, more than the %2 an update may hold. The update will not be "
                  "applied.",
            m_info.size,
            maximumFileSize());
        emit updateFailed();
        return;
    }
    const QString path = updateFilePath();
    // What an earlier attempt left beyond the bound can only be continued into a file that fails.
    if (QFileInfo(path).size() > sizeBound())
        FileUtils::remove(path);
    m_downloader = new UpdateDownloader(this);
    m_downloader->setUrl(fileUrl());
    m_downloader->setFilePath(path);
    // One limit applies at a time: a stated size of 5000 is passed as (5000, 0), an unknown one as
    // (-1, ceiling).
    m_downloader->setSize(m_info.size, m_info.size > 0 ? 0 : maximumFileSize());
    connect(m_downloader.data(), &UpdateDownloader::updateDownloaded, this, &Updater::onDownloadCompleted);
    connect(m_downloader.data(), &UpdateDownloader::updateDownloadFailed, this, &Updater::updateFailed);
    connect(
        m_downloader.data(), &UpdateDataDownloader::downloadProgressChanged, this, &Updater::onDownloadProgressChanged);
    m_downloader->start(m_baseUrl, m_manager);
}

void Updater::onDownloadCompleted()
{
    // Runs from the download's signal, outside the check that started it: whatever breaks here still ends the
    // update with an outcome.
    try {
        takeDownloadedFile();
    } catch (const Exception& error) {
        LOG_ERROR("Error applying the downloaded update: %1", error.message());
        emit updateFailed();
    } catch (const std::exception& error) {
        LOG_ERROR("Error applying the downloaded update: %1", QString::fromLocal8Bit(error.what()));
        emit updateFailed();
    }
}

void Updater::takeDownloadedFile()
{
    // An update that may wait is left in place under updateFilePath(); the start() of a later run
    // finds it valid and applies it.
    if (isUpdateFileValid()) {
        if (m_info.mandatory == 1)
            applyUpdate();
        else
            emit updateCompleted();
        return;
    }
    // A file that was complete before this download began (an earlier version's, or a damaged one) only ever
    // gets the same answer when continued: it goes, and the file comes once more from its first byte.
    FileUtils::remove(updateFilePath());
    // The flag is not reset, which bounds the attempts: the first wrong hash sets it and downloads
    // again, the second falls through to updateFailed.
    if (!m_downloadedAgain) {
        m_downloadedAgain = true;
        LOG_WARN("The update file does not have the expected hash; downloading it again");
        startDownload();
        return;
    }
    LOG_ERROR("Error downloading update. The update will not be applied.");
    emit updateFailed();
}

// 25 of 100 bytes gives 0.25; a total of -1 gives 0.
void Updater::onDownloadProgressChanged(qint64 downloadedBytes, qint64 totalBytes)
{
    // A total that is not known yet (0 or less) shows no progress rather than a division by it.
    const double progress = totalBytes > 0 ? double(downloadedBytes) / double(totalBytes) : 0.0;
    emit progressChanged(UpdateOperation::Download, float(progress));
}

}

#include "moc_Updater.cpp"
