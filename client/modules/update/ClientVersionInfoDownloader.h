#pragma once

#include "client/modules/update/UpdateDataDownloader.h"
#include "shared/network/Download.h"

#include <QNetworkReply>
#include <QVariantMap>

namespace Update {

// Fetches "clientversioninfo.json" of the update channel and reads it: a JSON object in a text that may carry
// "#" comments. A reply that is not such an object fails like a failed download.
class ClientVersionInfoDownloader : public UpdateDataDownloader
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static const QString fileName;
    // Far more than any version record needs; an answer that runs past it is no version record.
    static constexpr qint64 maximumBytes = 1024 * 1024;

    explicit ClientVersionInfoDownloader(QObject* parent = nullptr);

    QVariantMap clientVersionInfo() const { return m_clientVersionInfo; }

signals:
    void clientVersionInfoAvailable(const QVariantMap& clientVersionInfo);
    void clientVersionInfoDownloadFailed();

public slots:
    void parseClientVersionInfo();
    void onDownloadFailed(Download::Error code, QNetworkReply::NetworkError error, const QString& message);

protected:
    void connectDownload(Download* download) override;

private:
    QVariantMap m_clientVersionInfo;
};

}
