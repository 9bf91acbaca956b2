/*
 * Holds the keys behind IEncryptionModule as three encryptors, one for the installation id and one
 * each for the current and the previous hardware id. The installation id is fetched through a
 * replaceable function, while the hardware ids are handed in from outside through
 * setHardwareIds().
 */
#pragma once

#include "client/modules/foundation/encryption/IEncryptionModule.h"

#include <functional>

namespace Shared {
namespace Encryption {
class Encryptor;
}
}

class EncryptionModule : public IEncryptionModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit EncryptionModule(QObject* parent = nullptr);

    // Where the installation id comes from (the machine, else the user setting MainApp/InstallationId by
    // default). May throw an Exception.
    void setInstallationIdSource(const std::function<QString()>& source);
    static QString storedInstallationId();

    void initialize() override;
    void setHardwareIds(QString hardwareId, QString previousHardwareId) override;

    QByteArray encryptWithHardwareId(const QByteArray& data) override;
    QByteArray decryptWithHardwareId(const QByteArray& data) override;
    QByteArray decryptWithPreviousHardwareId(const QByteArray& data) override;
    QByteArray encryptWithInstallationId(const QByteArray& data) override;
    QByteArray decryptWithInstallationId(const QByteArray& data) override;
    void reencryptFile(const QString& path) override;
    void reencryptDirectory(QDirIterator& iterator) override;

private:
    const Shared::Encryption::Encryptor& ready(
        const Shared::Encryption::Encryptor* encryptor, const char* operation) const;

    // The three pointers start out null, so a new object has no encryptor until one is assigned.
    // They are raw pointers: replacing or dropping one here does not delete the encryptor it
    // pointed to.
    Shared::Encryption::Encryptor* m_installationIdEncryptor = nullptr;
    Shared::Encryption::Encryptor* m_previousHardwareIdEncryptor = nullptr;
    Shared::Encryption::Encryptor* m_hardwareIdEncryptor = nullptr;
    std::function<QString()> m_installationIdSource;
};
