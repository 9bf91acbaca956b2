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

signals:
    void updateDownloaded();
    void updateDownloadFailed();

public slots:
    void onDownloadFailed(Download::Error code, QNetworkReply::NetworkError error, const QString& message);

protected:
    void connectDownload(Download* download) override;

private:
    QString m_filePath;
};

}
