#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include "tests/common/TestSigning.h"

// Certificates for TLS tests, made at run time in one folder: the authority "ca" with the server certificate
// "server" (for localhost and 127.0.0.1) and the client certificate "client"; and the authority "rogue", which
// nothing trusts, with its own server certificate "rogueServer" for the same names.
class TestTls
{
public:
    explicit TestTls(const QString& directory);

    // Makes all of them; false (with warnings) when the openssl command fails.
    bool make();

    QSslCertificate certificate(const QString& name) const;
    QSslKey key(const QString& name) const;

    // A PKCS#12 file's content with the certificate, its key and the authority's certificate, protected by the
    // pass phrase (any bytes but NUL).
    QByteArray pkcs12(const QString& name, const QString& authority, const QByteArray& passPhrase) const;

    const TestSigning& signing() const { return m_signing; }

private:
    TestSigning m_signing;
};
