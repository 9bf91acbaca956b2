#include "shared/utils/HashGenerator.h"

#include "shared/exceptions/InternalError.h"
#include "shared/utils/IOExceptions.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <optional>

namespace HashGenerator {

namespace {
const QString readErrorMessage = QStringLiteral("Error reading switch file.");

// OpenSSL's name for each algorithm it computes in its default provider. MD4 lives in the legacy provider and
// Keccak's pre-standard padding in none, so those stay with Qt.
const char* openSslName(QCryptographicHash::Algorithm algorithm)
{
    switch (algorithm) {
    case QCryptographicHash::Md5:
        return "MD5";
    case QCryptographicHash::Sha1:
        return "SHA1";
    case QCryptographicHash::Sha224:
        return "SHA224";
    case QCryptographicHash::Sha256:
        return "SHA256";
    case QCryptographicHash::Sha384:
        return "SHA384";
    case QCryptographicHash::Sha512:
        return "SHA512";
    case QCryptographicHash::RealSha3_224:
        return "SHA3-224";
    case QCryptographicHash::RealSha3_256:
        return "SHA3-256";
    case QCryptographicHash::RealSha3_384:
        return "SHA3-384";
    case QCryptographicHash::RealSha3_512:
        return "SHA3-512";
    default:
        return nullptr;
    }
}

// The digests fetched once for the whole process: fetching looks the algorithm up among the loaded providers
// under a lock, which would otherwise be paid again for every file. A fetched digest is immutable and may be
// used by any number of threads at once.
class FetchedDigests
{
public:
    static const FetchedDigests& instance()
    {
        static const FetchedDigests digests;
        return digests;
    }

    // Null when OpenSSL does not offer the algorithm here (also when a restricted configuration disables it).
    const EVP_MD* digest(QCryptographicHash::Algorithm algorithm) const
    {
        const int index = int(algorithm);
        return index >= 0 && index < int(m_digests.size()) ? m_digests[size_t(index)] : nullptr;
    }

private:
    FetchedDigests()
    {
        for (size_t index = 0; index < m_digests.size(); ++index) {
            if (const char* name = openSslName(QCryptographicHash::Algorithm(index)))
                m_digests[index] = EVP_MD_fetch(nullptr, name, nullptr);
        }
        ERR_clear_error();
    }

    ~FetchedDigests()
    {
        for (EVP_MD* digest : m_digests)
            EVP_MD_free(digest);
    }

    std::array<EVP_MD*, QCryptographicHash::RealSha3_512 + 1> m_digests {};
};

struct DigestContextDeleter
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void failDigest()
{
    ERR_clear_error();
    throw Exceptions::InternalError(QStringLiteral("OpenSSL could not compute a digest."), nullptr, ZK_SITE);
}

}

// OpenSSL's digest where it offers the algorithm (it uses the processor's hashing instructions), Qt's otherwise.
struct Digest::Private
{
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context;
    std::optional<QCryptographicHash> fallback;
};

Digest::Digest(QCryptographicHash::Algorithm algorithm)
    : d(new Private)
{
    if (const EVP_MD* digest = FetchedDigests::instance().digest(algorithm)) {
        d->context.reset(EVP_MD_CTX_new());
        if (d->context && EVP_DigestInit_ex2(d->context.get(), digest, nullptr) != 1) {
            d->context.reset();
            ERR_clear_error();
        }
    }
    if (!d->context)
        d->fallback.emplace(algorithm);
}

Digest::~Digest() = default;

void Digest::addData(const char* data, qint64 length)
{
    if (!d->context) {
        d->fallback->addData(data, int(length));
        return;
    }
    if (EVP_DigestUpdate(d->context.get(), data, size_t(length)) != 1)
        failDigest();
}

QByteArray Digest::hexResult()
{
    if (!d->context)
        return d->fallback->result().toHex();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->context.get(), digest, &length) != 1)
        failDigest();
    return QByteArray::fromRawData(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray getFileHash(const QString& path, QCryptographicHash::Algorithm algorithm)
{
    // Unbuffered: each read goes straight from the page cache into the block, with no copy through QFile's
    // own buffer.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());

    Digest digest(algorithm);
    const std::unique_ptr<char[]> block(new char[fileBlockBytes]);
    for (;;) {
        const qint64 count = file.read(block.get(), fileBlockBytes);
        if (count < 0)
            throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
        if (count == 0)
            break;
        digest.addData(block.get(), count);
    }
    return digest.hexResult();
}

QString getFileSha1(const QString& path)
{
    return QString::fromLatin1(getFileHash(path, QCryptographicHash::Sha1));
}

QByteArray getTrimmedFileSha1(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Exceptions::IO::File::Read(readErrorMessage, nullptr, ZK_SITE, file.fileName());
    return getSha1(content.trimmed());
}

QByteArray getSha1(const QByteArray& data)
{
    Digest digest(QCryptographicHash::Sha1);
    digest.addData(data.constData(), data.size());
    return digest.hexResult();
}

}
