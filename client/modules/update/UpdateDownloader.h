#pragma once

#include "client/modules/update/UpdateDataDownloader.h"
#include "shared/network/Download.h"

#include <QNetworkReply>
#include <QString>

namespace Update {

// Downloads an update file into its place, continuing what an earlier attempt left there.
class UpdateDownloader : public UpdateDataDownloader
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    using UpdateDataDownloader::UpdateDataDownloader;

    void setFilePath(const QString& filePath) { m_filePath = filePath; }
    QString filePath() const { return m_filePath; }
    // The file's exact size when known (-1 when not), else the most it may hold (0: no bound).
    void setSize(qint64 expected, qint64 maximum)
    {
        m_expectedSize = expected;
        m_maximumSize = maximum;
    }

signals:
    void updateDownloaded();
    void updateDownloadFailed();

public slots:
    void onDownloadFailed(Download::Error code, QNetworkReply::NetworkError error, const QString& message);

protected:
    void connectDownload(Download* download) override;

private:
    QString m_filePath;
    qint64 m_expectedSize = -1;
    qint64 m_maximumSize = 0;
};

}
