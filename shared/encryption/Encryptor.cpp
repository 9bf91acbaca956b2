#include "shared/encryption/Encryptor.h"

#include "PassPhraseConfig.h"
#include "shared/exceptions/InternalError.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <memory>

namespace Shared {
namespace Encryption {

namespace {

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Overwrites a byte array's bytes before it is released.
struct Wiper
{
    QByteArray& bytes;
    ~Wiper()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
};

// RC4 lives in OpenSSL's legacy provider. It is loaded into a library context of its own, so that the rest of
// the process keeps the default provider set and never picks a legacy algorithm by accident.
class LegacyCiphers
{
public:
    static const LegacyCiphers& instance()
    {
        static const LegacyCiphers ciphers;
        return ciphers;
    }

    EVP_CIPHER* rc4() const { return m_rc4; }

private:
    LegacyCiphers()
    {
        m_context = OSSL_LIB_CTX_new();
        if (!m_context)
            return;
        m_legacy = OSSL_PROVIDER_load(m_context, "legacy");
        if (m_legacy)
            m_rc4 = EVP_CIPHER_fetch(m_context, "RC4", nullptr);
    }

    ~LegacyCiphers()
    {
        EVP_CIPHER_free(m_rc4);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        OSSL_LIB_CTX_free(m_context);
    }

    OSSL_LIB_CTX* m_context = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    EVP_CIPHER* m_rc4 = nullptr;
};

const EVP_CIPHER* dataCipher()
{
    return EVP_aes_256_cbc();
}

const EVP_MD* derivationDigest()
{
    return EVP_sha1();
}

constexpr int derivationRounds = 5;
constexpr int cipherBlockLength = 16;

}

Encryptor::Encryptor(QObject* parent)
    : QObject(parent)
{
}

Encryptor::~Encryptor()
{
    if (m_initialized) {
        OPENSSL_cleanse(m_key, sizeof m_key);
        OPENSSL_cleanse(m_iv, sizeof m_iv);
    }
}

QByteArray Encryptor::decipherPassPhrase(const QByteArray& encipheredBase64, const QByteArray& key)
{
    QByteArray enciphered = QByteArray::fromBase64(
        encipheredBase64, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    Wiper enciphererWiper { enciphered };
    if (enciphered.size() != passPhraseLength || key.size() != passPhraseLength)
        throw Exceptions::InternalError(QStringLiteral("The stored pass phrase is malformed."), nullptr, ZK_SITE);

    const EVP_CIPHER* rc4 = LegacyCiphers::instance().rc4();
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    QByteArray passPhrase(passPhraseLength, '\0');
    int written = 0;
    int finalWritten = 0;
    const bool ok = rc4 && context
        && EVP_EncryptInit_ex2(
               context.get(), rc4, reinterpret_cast<const unsigned char*>(key.constData()), nullptr, nullptr)
            == 1
        && EVP_EncryptUpdate(context.get(),
               reinterpret_cast<unsigned char*>(passPhrase.data()),
               &written,
               reinterpret_cast<const unsigned char*>(enciphered.constData()),
               enciphered.size())
            == 1
        && EVP_EncryptFinal_ex(
               context.get(), reinterpret_cast<unsigned char*>(passPhrase.data()) + written, &finalWritten)
            == 1
        && written + finalWritten == passPhraseLength;
    if (!ok) {
        OPENSSL_cleanse(passPhrase.data(), size_t(passPhrase.size()));
        ERR_clear_error();
        throw Exceptions::InternalError(
            QStringLiteral("Could not build the pass phrase: RC4 (OpenSSL's legacy provider) is not available."),
            nullptr,
            ZK_SITE);
    }
    return passPhrase;
}

QByteArray Encryptor::builtInPassPhrase()
{
    return decipherPassPhrase(
        QByteArrayLiteral(ZK_STORAGE_PASSPHRASE_ENCIPHERED), QByteArrayLiteral(ZK_STORAGE_PASSPHRASE_KEY));
}

void Encryptor::initializeWithSaltString(const QByteArray& salt)
{
    if (salt.size() < saltLength)
        throw Exceptions::InternalError(
            QStringLiteral("The salt must have at least %1 bytes.").arg(saltLength), this, ZK_SITE);
    QByteArray passPhrase = builtInPassPhrase();
    Wiper passPhraseWiper { passPhrase };
    initializeWithPassPhrase(passPhrase, salt);
}

void Encryptor::initializeWithPassPhrase(const QByteArray& passPhrase, const QByteArray& salt)
{
    if (salt.size() < saltLength)
        throw Exceptions::InternalError(
            QStringLiteral("The salt must have at least %1 bytes.").arg(saltLength), this, ZK_SITE);
    // Derived aside and taken over only on success: a failed derivation keeps the former key.
    unsigned char key[keyLength];
    unsigned char iv[ivLength];
    const int derivedLength = EVP_BytesToKey(dataCipher(),
        derivationDigest(),
        reinterpret_cast<const unsigned char*>(salt.constData()),
        reinterpret_cast<const unsigned char*>(passPhrase.constData()),
        passPhrase.size(),
        derivationRounds,
        key,
        iv);
    if (derivedLength != keyLength) {
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(iv, sizeof iv);
        ERR_clear_error();
        throw Exceptions::InternalError(QStringLiteral("Could not generate key or iv data."), this, ZK_SITE);
    }
    memcpy(m_key, key, sizeof m_key);
    memcpy(m_iv, iv, sizeof m_iv);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(iv, sizeof iv);
    m_initialized = true;
}

// The one direction of a cipher run, with the texts its failures carry.
struct CipherDirection
{
    int encrypt;
    const char* notInitialized;
    const char* initFailed;
    const char* updateFailed;
    const char* finalFailed;
};

namespace {

const CipherDirection encryption = { 1,
    "encrypt called without initialization",
    "EVP_EncryptInit_ex failed",
    "EVP_EncryptUpdate failed",
    "EVP_EncryptFinal_ex failed" };
const CipherDirection decryption = { 0,
    "decrypt called without initialization",
    "EVP_DecryptInit_ex failed",
    "EVP_DecryptUpdate failed",
    "EVP_DecryptFinal_ex failed" };

}

QByteArray Encryptor::encrypt(const QByteArray& data) const
{
    return run(data, encryption);
}

QByteArray Encryptor::decrypt(const QByteArray& data) const
{
    return run(data, decryption);
}

QByteArray Encryptor::run(const QByteArray& data, const CipherDirection& direction) const
{
    const auto fail = [this](const char* message) {
        ERR_clear_error();
        throw Exceptions::InternalError(QString::fromLatin1(message), this, ZK_SITE);
    };
    if (!m_initialized)
        throw Exceptions::InternalError(QString::fromLatin1(direction.notInitialized), this, ZK_SITE);
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), dataCipher(), nullptr, m_key, m_iv, direction.encrypt) != 1)
        fail(direction.initFailed);
    // One block of room beyond the input: padding on the way in, and what OpenSSL asks of decryption buffers
    // on the way out; the plain text itself is never longer than the blob.
    QByteArray output;
    Wiper wiper { output };
    int updateLength = 0;
    if (data.size() <= INT_MAX - cipherBlockLength) {
        output.resize(data.size() + cipherBlockLength);
        if (EVP_CipherUpdate(context.get(),
                reinterpret_cast<unsigned char*>(output.data()),
                &updateLength,
                reinterpret_cast<const unsigned char*>(data.constData()),
                data.size())
            != 1)
            output.clear();
    }
    if (output.isEmpty())
        fail(direction.updateFailed);
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + updateLength, &finalLength)
        != 1)
        fail(direction.finalFailed);
    QByteArray result = output.left(updateLength + finalLength);
    return result;
}

}
}

#include "moc_Encryptor.cpp"
