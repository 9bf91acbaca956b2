/*
 * Writes TLS errors and credential requests to the log and returns with the reply and the
 * authenticator untouched, so Qt lets the request fail. Both credential slots end in one log line,
 * and each URL logged passes through loggableUrl first.
 */
#include "shared/network/NetworkHelper.h"

#include "shared/logging/LogMessage.h"

namespace {

const QString unknown = QStringLiteral("Unknown");

}

NetworkHelper::NetworkHelper(QObject* parent)
    : QObject(parent)
{
}

QString NetworkHelper::describeCertificate(const QSslCertificate& certificate)
{
    // Markers follow argument order, not position: the digest is the third argument yet printed
    // last. The single arg call substitutes everything in one pass, so a "%1" inside a
    // certificate's name stays literal.
    return QStringLiteral("%1 (%2; %4 - %5) [SHA-1 Fingerprint: %3]")
        .arg(certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")),
            certificate.subjectInfo(QSslCertificate::Organization).join(QStringLiteral(", ")),
            QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex()),
            certificate.effectiveDate().date().toString(Qt::ISODate),
            certificate.expiryDate().date().toString(Qt::ISODate));
}

QString NetworkHelper::loggableUrl(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemovePassword | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void NetworkHelper::onSSLErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // After a redirection the two can name different hosts: the host is where the handshake failed.
    const QString host = reply ? reply->url().host(QUrl::FullyDecoded) : unknown;
    const QString requested = reply ? loggableUrl(reply->request().url()) : unknown;
    // A handshake can report several errors, each with its own certificate, hence one entry
    // apiece; an empty list logs nothing.
    for (const QSslError& error : errors) {
        Logging::LogMessage(zkLogger(),
            Logging::Error,
            QStringLiteral("SSL error occurred: %1\nHost: %2\nCertificate: %3\nRequested URL: %4"),
            QStringLiteral(__FILE__),
            __LINE__)
            << error.errorString() << host << describeCertificate(error.certificate()) << requested;
    }
}

void NetworkHelper::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // A null reply becomes an empty URL. The call is virtual, so overriding the URL variant covers
    // both slots.
    onAuthenticationRequiredFromUrl(reply ? reply->url() : QUrl(), authenticator);
}

void NetworkHelper::onAuthenticationRequiredFromUrl(const QUrl& url, QAuthenticator* authenticator)
{
    Q_UNUSED(authenticator)
    LOG_INFO("Authentication required (requesting %1)", loggableUrl(url));
}

#include "moc_NetworkHelper.cpp"
