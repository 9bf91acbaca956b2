/*
 * Points a download at a file on disk and boils its outcome down to updateDownloaded or
 * updateDownloadFailed.
 */
#include "client/modules/update/UpdateDownloader.h"

#include "shared/network/Download.h"

#include <QFile>

namespace Update {

void UpdateDownloader::connectDownload(Download* download)
{
    // The download appends to what the file holds and asks only for the rest.
    download->setTarget(new QFile(m_filePath));
    download->setExpectedSize(m_expectedSize);
    download->setMaximumSize(m_maximumSize);
    connect(download, &Download::completed, this, &UpdateDownloader::updateDownloaded);
    connect(download, &Download::failed, this, &UpdateDownloader::onDownloadFailed);
}

// The reason goes to the log only, as the signal carries none; the partial file is not touched
// here, so a later attempt can continue it.
void UpdateDownloader::onDownloadFailed(Download::Error code, QNetworkReply::NetworkError error, const QString& message)
{
    LOG_ERROR("Update download failed: error %1 (%2) - %3", int(code), int(error), message);
    emit updateDownloadFailed();
}

}

#include "moc_UpdateDownloader.cpp"
