#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

// The TLS settings the client uses with the publisher's own servers: its client certificate and key, and the
// publisher's certificate authorities trusted on top of the system's. They apply to HTTPS requests to the
// publisher's origins only, never as the process's default: no other server is offered the certificate, and
// the publisher's authorities vouch for no other server.
//
// One set is installed for the process; every NetworkManager applies it to the requests it creates.
class PlatformSslConfiguration
{
public:
    // Applies to nothing.
    PlatformSslConfiguration() = default;
    PlatformSslConfiguration(const QSslCertificate& certificate,
        const QSslKey& key,
        const QList<QSslCertificate>& authorities,
        const QList<QUrl>& origins);

    bool isNull() const { return m_origins.isEmpty() || m_certificate.isNull(); }
    // Whether a request to the URL gets these settings: HTTPS to one of the origins (scheme, host, port).
    bool appliesTo(const QUrl& url) const;
    // The process's default settings with the certificate, key and the authorities appended.
    QSslConfiguration configuration() const;

    QSslCertificate certificate() const { return m_certificate; }
    QList<QSslCertificate> authorities() const { return m_authorities; }
    QList<QUrl> origins() const { return m_origins; }
    // The same certificate for other origins.
    PlatformSslConfiguration withOrigins(const QList<QUrl>& origins) const;

    // The settings installed for the process (thread-safe).
    static PlatformSslConfiguration current();
    static void install(const PlatformSslConfiguration& configuration);
    // Counts the installations, so that a manager knows when its open connections were made under other settings.
    static quint64 generation();

private:
    QSslCertificate m_certificate;
    QList<QSslCertificate> m_authorities;
    QList<QUrl> m_origins;
    QSslConfiguration m_configuration;
};
