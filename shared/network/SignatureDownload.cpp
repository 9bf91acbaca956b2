#include "shared/network/SignatureDownload.h"

#include "shared/network/Download.h"
#include "shared/platform/SignatureCheck.h"

#include <QBuffer>
#include <QFile>
#include <QMetaObject>
#include <QSaveFile>

SignatureDownload::SignatureDownload(
    const QUrl& fileUrl, const QString& filePath, NetworkManager* manager, QObject* parent)
    : QObject(parent)
    , m_url(signatureUrl(fileUrl))
    , m_signaturePath(SignatureCheck::signatureFilePath(filePath))
    , m_manager(manager)
{
}

SignatureDownload::~SignatureDownload()
{
    // Later: this may go from a handler of the download's own signal.
    if (m_download)
        m_download->deleteLater();
}

QUrl SignatureDownload::signatureUrl(const QUrl& fileUrl)
{
    // Beside the file on the server, whatever query the file's URL carries.
    QUrl url = fileUrl;
    url.setPath(fileUrl.path() + QStringLiteral(".sig"));
    return url;
}

void SignatureDownload::start()
{
    if (QFile::exists(m_signaturePath) && !QFile::remove(m_signaturePath)) {
        // Not queued through the download: the failure must still come after start has returned.
        QMetaObject::invokeMethod(
            this,
            [this] { finish(false, QStringLiteral("the signature of an earlier download cannot be removed")); },
            Qt::QueuedConnection);
        return;
    }
    m_download = new Download(m_url, new QBuffer(), m_manager, nullptr, true);
    m_download->setMaximumSize(maximumSize);
    connect(m_download.data(), &Download::completed, this, &SignatureDownload::onCompleted);
    connect(m_download.data(),
        &Download::failed,
        this,
        [this](Download::Error, QNetworkReply::NetworkError, const QString& message) { finish(false, message); });
    m_download->start();
}

void SignatureDownload::onCompleted()
{
    QSaveFile file(m_signaturePath);
    const QByteArray signature = m_download->data();
    if (signature.isEmpty()) {
        finish(false, QStringLiteral("the server sent an empty signature"));
        return;
    }
    if (!file.open(QIODevice::WriteOnly) || file.write(signature) != signature.size() || !file.commit()) {
        finish(false, QStringLiteral("%1 cannot be written: %2").arg(m_signaturePath, file.errorString()));
        return;
    }
    finish(true);
}

void SignatureDownload::finish(bool fetched, const QString& failure)
{
    if (m_finished)
        return;
    m_finished = true;
    if (!fetched) {
        // Only the address: the query of a signed URL is a secret of its own.
        LOG_ERROR("Could not fetch the publisher's signature %1: %2",
            m_url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment),
            failure);
    }
    emit finished(fetched);
}

#include "moc_SignatureDownload.cpp"
