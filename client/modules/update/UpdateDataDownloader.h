#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QSharedPointer>
#include <QUrl>

class Download;
class NetworkManager;

namespace Update {

// Fetches one file of the update channel: its reference resolved against the channel's base URL (an absolute
// reference stays as it is, an empty one is the base itself), into memory unless a subclass chooses another
// target. Each start replaces the previous download.
class UpdateDataDownloader : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit UpdateDataDownloader(QObject* parent = nullptr);
    ~UpdateDataDownloader() override;

    void setUrl(const QUrl& url) { m_url = url; }
    QUrl url() const { return m_url; }

    void start(const QUrl& baseUrl, NetworkManager* manager);
    bool isRunning() const;

signals:
    void downloadProgressChanged(qint64 downloadedBytes, qint64 totalBytes);

protected:
    // Connects the new download's completion and failure, and may replace its target.
    virtual void connectDownload(Download* download) = 0;
    Download* download() const { return m_download.data(); }

private:
    QUrl m_url;
    QSharedPointer<Download> m_download;
};

}
