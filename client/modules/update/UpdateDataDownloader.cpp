/*
 * Creates a download, lets the subclass wire it up and starts it; the outcome shows only through
 * what the subclass connects.
 */
#include "client/modules/update/UpdateDataDownloader.h"

#include "shared/network/Download.h"

#include <QBuffer>

namespace Update {

UpdateDataDownloader::UpdateDataDownloader(QObject* parent)
    : QObject(parent)
{
}

UpdateDataDownloader::~UpdateDataDownloader() = default;

void UpdateDataDownloader::start(const QUrl& baseUrl, NetworkManager* manager)
{
    const QUrl source = baseUrl.resolved(m_url);
    // Only the address: the query of a signed URL is a secret of its own.
    LOG_DEBUG("Downloading %1", source.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment));
    // Deletion is deferred to the event loop, so a download replaced during one of its own signals
    // is not destroyed mid-call.
    m_download = QSharedPointer<Download>(new Download(source, new QBuffer(), manager), &QObject::deleteLater);
    connect(m_download.data(), &Download::downloadProgress, this, &UpdateDataDownloader::downloadProgressChanged);
    // Must precede start(): the subclass may still replace the buffer as target.
    connectDownload(m_download.data());
    m_download->start();
}

bool UpdateDataDownloader::isRunning() const
{
    return m_download && m_download->state() == Download::RUNNING;
}

}

#include "moc_UpdateDataDownloader.cpp"
