/*
 * Fetches the client's version record and turns it into a variant map. connectDownload() limits
 * the size and routes the result: a completed download is parsed, a failed one is logged. Trouble
 * in the transfer, in reading the data or in parsing ends in the same failure signal.
 */
#include "client/modules/update/ClientVersionInfoDownloader.h"

#include "shared/exceptions/Exception.h"
#include "shared/utils/TextUtils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace Update {

const QString ClientVersionInfoDownloader::fileName = QStringLiteral("clientversioninfo.json");

ClientVersionInfoDownloader::ClientVersionInfoDownloader(QObject* parent)
    : UpdateDataDownloader(parent)
{
    // Only the bare file name, a relative URL without host or folder.
    setUrl(QUrl(fileName));
}

void ClientVersionInfoDownloader::connectDownload(Download* download)
{
    download->setMaximumSize(maximumBytes);
    connect(download, &Download::completed, this, &ClientVersionInfoDownloader::parseClientVersionInfo);
    connect(download, &Download::failed, this, &ClientVersionInfoDownloader::onDownloadFailed);
}

void ClientVersionInfoDownloader::parseClientVersionInfo()
{
    QByteArray content;
    try {
        content = download()->data();
    } catch (const Exception& error) {
        LOG_ERROR("Error getting downloaded data: %1", error.message());
        emit clientVersionInfoDownloadFailed();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(TextUtils::decodeText(content), &parseError);
    // False for text that does not parse and also for valid JSON such as [1, 2]. The second case
    // leaves the parse error at NoError, so the log needs its own wording for it.
    if (!document.isObject()) {
        LOG_ERROR("The client version info is no JSON object: %1",
            parseError.error == QJsonParseError::NoError ? QStringLiteral("not an object") : parseError.errorString());
        emit clientVersionInfoDownloadFailed();
        return;
    }
    // Stored before the signal, so a receiver that calls clientVersionInfo() sees the new record.
    // A failure leaves the previous one in place.
    m_clientVersionInfo = document.object().toVariantMap();
    emit clientVersionInfoAvailable(m_clientVersionInfo);
}

void ClientVersionInfoDownloader::onDownloadFailed(
    Download::Error code, QNetworkReply::NetworkError error, const QString& message)
{
    LOG_ERROR("Script fetch failed: error %1 (%2) - %3", int(code), int(error), message);
    emit clientVersionInfoDownloadFailed();
}

}

#include "moc_ClientVersionInfoDownloader.cpp"
