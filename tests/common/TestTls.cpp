/*
 * Makes the certificates for TLS tests through TestSigning and loads them back from its folder, as
 * Qt objects or bundled into PKCS#12 by OpenSSL. make() has to succeed first, since the loading
 * methods only read the files it leaves. OpenSSL objects are held in unique_ptr types, so each
 * early return frees what was made so far.
 */
#include "tests/common/TestTls.h"

#include <QDebug>
#include <QFile>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace {

const QString loopbackNames = QStringLiteral("DNS:localhost,IP:127.0.0.1");

// The free function is a template argument, so the deleter has no state and the pointer types need
// no function passed when they are built.
template <typename T, void (*Free)(T*)> struct Deleter
{
    void operator()(T* value) const { Free(value); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Pkcs12 = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;

// Frees the certificates along with the stack, so whatever is pushed onto a Certificates belongs
// to it.
void freeCertificates(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;

// A file that cannot be opened gives a warning and empty data, from which the callers get a null
// certificate or key.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qWarning().noquote() << "cannot read" << path;
    return file.readAll();
}

// The BIO reads the bytes in place without copying them, so the array must outlive it; pkcs12()
// therefore keeps each file's content in a variable of its own.
Bio memory(const QByteArray& data)
{
    return Bio(BIO_new_mem_buf(data.constData(), data.size()));
}

}

TestTls::TestTls(const QString& directory)
    : m_signing(directory)
{
}

// Each authority comes before the certificates it issues. Both servers carry the same loopback
// names, so a client that refuses "rogueServer" does so for its issuer and not for its host name.
bool TestTls::make()
{
    return m_signing.makeAuthority(QStringLiteral("ca"), QStringLiteral("/O=Test/CN=Test Authority"))
        && m_signing.issue(QStringLiteral("server"),
            QStringLiteral("ca"),
            QStringLiteral("/O=Test/CN=localhost"),
            TestSigning::Validity::Current,
            QStringLiteral("serverAuth"),
            loopbackNames)
        && m_signing.issue(QStringLiteral("client"),
            QStringLiteral("ca"),
            QStringLiteral("/O=Test/CN=Test Client"),
            TestSigning::Validity::Current,
            QStringLiteral("clientAuth"))
        && m_signing.makeAuthority(QStringLiteral("rogue"), QStringLiteral("/O=Rogue/CN=Rogue Authority"))
        && m_signing.issue(QStringLiteral("rogueServer"),
            QStringLiteral("rogue"),
            QStringLiteral("/O=Rogue/CN=localhost"),
            TestSigning::Validity::Current,
            QStringLiteral("serverAuth"),
            loopbackNames);
}

QSslCertificate TestTls::certificate(const QString& name) const
{
    return QSslCertificate(readFile(m_signing.certificatePath(name)), QSsl::Pem);
}

// The algorithm has to be named here and matches the RSA keys that TestSigning makes.
QSslKey TestTls::key(const QString& name) const
{
    return QSslKey(readFile(m_signing.keyPath(name)), QSsl::Rsa, QSsl::Pem);
}

QByteArray TestTls::pkcs12(const QString& name, const QString& authority, const QByteArray& passPhrase) const
{
    const QByteArray certificatePem = readFile(m_signing.certificatePath(name));
    const QByteArray keyPem = readFile(m_signing.keyPath(name));
    const QByteArray authorityPem = readFile(m_signing.certificatePath(authority));
    Bio certificateBio = memory(certificatePem);
    Bio keyBio = memory(keyPem);
    Bio authorityBio = memory(authorityPem);
    Certificate certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    Certificate authorityCertificate(PEM_read_bio_X509(authorityBio.get(), nullptr, nullptr, nullptr));
    Certificates chain(sk_X509_new_null());
    if (!certificate || !key || !authorityCertificate || !chain
        || !sk_X509_push(chain.get(), authorityCertificate.get())) {
        qWarning().noquote() << "cannot load" << name << "and" << authority;
        return QByteArray();
    }
    // The chain owns the certificate since the push; keeping it here as well would free it twice.
    // When the push fails, this line is not reached and the pointer still frees it.
    authorityCertificate.release();
    const QByteArray nameBytes = name.toUtf8();
    // The zeros leave the ciphers, iteration counts and key usage to OpenSSL's defaults.
    Pkcs12 bundle(PKCS12_create(
        passPhrase.constData(), nameBytes.constData(), key.get(), certificate.get(), chain.get(), 0, 0, 0, 0, 0));
    if (!bundle) {
        qWarning().noquote() << "cannot make the PKCS#12 file of" << name;
        return QByteArray();
    }
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || i2d_PKCS12_bio(out.get(), bundle.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes are copied into the result before
    // the BIO is freed.
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, int(size));
}
