#pragma once

#include <QByteArray>
#include <QObject>

namespace Shared {
namespace Encryption {

struct CipherDirection;

// Encrypts the small files kept on the user's machine (per-game settings, the user session, the elevation
// helper's environment). Key and initialisation vector are derived from the storage pass phrase and an 8-byte
// salt chosen by the owner (the installation id, the hardware id), so only an encryptor with the same salt reads
// the data back.
//
// Format: a blob is exactly AES-256-CBC's output (PKCS#7 padding) for the plain bytes, with no header, salt,
// IV or tag; at most 16 bytes longer than the data. Key and IV come from EVP_BytesToKey with SHA-1, the first
// 8 salt bytes and 5 rounds over the 16-byte pass phrase. The same plain bytes under the same salt always give
// the same blob. Changing any of this makes stored files unreadable.
//
// Every failure throws Exceptions::InternalError; a failed call leaves the encryptor as it was.
class Encryptor : public QObject
{
    Q_OBJECT
public:
    static constexpr int saltLength = 8;
    static constexpr int keyLength = 32;
    static constexpr int ivLength = 16;
    static constexpr int passPhraseLength = 16;

    explicit Encryptor(QObject* parent);
    ~Encryptor() override;

    // Derives key and IV from the storage pass phrase and the first 8 bytes of the salt; a shorter salt is
    // refused. May be called again to change the salt.
    void initializeWithSaltString(const QByteArray& salt);
    // The same with another pass phrase of any length.
    void initializeWithPassPhrase(const QByteArray& passPhrase, const QByteArray& salt);

    bool isInitialized() const { return m_initialized; }

    QByteArray encrypt(const QByteArray& data) const;
    QByteArray decrypt(const QByteArray& data) const;

    // The storage pass phrase, also the pass phrase of the client certificate. The caller wipes its copy
    // (OPENSSL_cleanse) when done and never logs it.
    static QByteArray builtInPassPhrase();
    // Builds a pass phrase from its enciphered form (base64 of 16 bytes) and its 16-byte key (RC4).
    static QByteArray decipherPassPhrase(const QByteArray& encipheredBase64, const QByteArray& key);

private:
    QByteArray run(const QByteArray& data, const CipherDirection& direction) const;

    bool m_initialized = false;
    unsigned char m_key[keyLength] = {};
    unsigned char m_iv[ivLength] = {};
};

}
}
