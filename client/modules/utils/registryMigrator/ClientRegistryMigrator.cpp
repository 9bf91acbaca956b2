#include "client/modules/utils/registryMigrator/ClientRegistryMigrator.h"

#include "client/modules/clientService/IClientServiceModule.h"
#include "client/modules/encryption/IEncryptionModule.h"
#include "client/modules/gameManager/GameIdentifiers.h"
#include "client/modules/gameSetting/FileStorage.h"
#include "client/modules/settings/ISettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/encryption/Encryptor.h"
#include "shared/exceptions/Exception.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/utils/FileUtils.h"

#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QPair>
#include <QSaveFile>

#include <unistd.h>

const QString ClientRegistryMigrator::firstLegacyClientPath
    = Constants::companyRegistryPathLocalMachine + QStringLiteral("RUXClient");
const QString ClientRegistryMigrator::secondLegacyClientPath
    = Constants::companyRegistryPathLocalMachine + QStringLiteral("RUXClientQX2");

namespace {

const QString mainAppKey = QStringLiteral("\\MainApp");
const QString installationIdName = QStringLiteral("InstallationId");
const QString hardwareIdName = QStringLiteral("HardwareId");
const QString encryptedFiles = QStringLiteral("*.encrypted");
const QString pendingSuffix = QStringLiteral(".migrating");

QString ownPath()
{
    return Constants::companyRegistryPathLocalMachine + Constants::applicationName;
}

// Whether the key is one this user may take values from: root's, this user's, or one nobody recorded.
bool isTrusted(const RegistryStore& store, const QString& keyPath)
{
    const std::optional<uint> owner = store.keyOwner(keyPath);
    return !owner || *owner == 0 || *owner == uint(::geteuid());
}

struct Values
{
    QString installationId;
    QByteArray hardwareId;
};

Values readFrom(const RegistryStore& store, const QString& clientPath)
{
    const QString key = clientPath + mainAppKey;
    if (!isTrusted(store, clientPath) || !isTrusted(store, key))
        return {};
    return { store.value(key, installationIdName, QString()).toString(),
        store.value(key, hardwareIdName, QByteArray()).toByteArray() };
}

// The second earlier client wins whenever it has a value of its own.
template <typename T> T chosen(const T& first, const T& second)
{
    return !second.isEmpty() && second != first ? second : first;
}

// The installation-id key as the encryption module derives it.
QByteArray saltOf(QString installationId)
{
    installationId.remove(QLatin1Char('-'));
    return installationId.left(Shared::Encryption::Encryptor::saltLength).toLatin1();
}

// Per-game files encrypted anew under another installation id, beside the old ones until committed.
class PendingFiles
{
public:
    ~PendingFiles() { discard(); }

    // Throws Exceptions::InternalError when a file that the current key reads cannot be written anew.
    void prepare(const QString& root, IEncryptionModule& encryption, const QString& newInstallationId)
    {
        if (root.isEmpty())
            return;
        Shared::Encryption::Encryptor encryptor(nullptr);
        encryptor.initializeWithSaltString(saltOf(newInstallationId));
        QDirIterator files(root, { encryptedFiles }, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QByteArray plain;
            try {
                plain = encryption.decryptWithInstallationId(FileUtils::readFileContent(path));
            } catch (const Exception&) {
                // Not readable under the current id either: the new one loses nothing of it.
                continue;
            }
            QSaveFile pending(path + pendingSuffix);
            const QByteArray encrypted = encryptor.encrypt(plain);
            if (!pending.open(QIODevice::WriteOnly) || pending.write(encrypted) != encrypted.size()
                || !pending.commit()) {
                throw Exceptions::InternalError(
                    QStringLiteral("Cannot write %1: %2").arg(pending.fileName(), pending.errorString()),
                    nullptr,
                    ZK_SITE);
            }
            m_files.append(path);
        }
    }

    // Puts every new file in place of its old one; false for a file that stayed as it was.
    bool commit()
    {
        bool all = true;
        for (const QString& path : qAsConst(m_files)) {
            if (::rename(QFile::encodeName(path + pendingSuffix).constData(), QFile::encodeName(path).constData()) != 0)
                all = false;
        }
        m_files.clear();
        return all;
    }

    void discard()
    {
        for (const QString& path : qAsConst(m_files))
            QFile::remove(path + pendingSuffix);
        m_files.clear();
    }

private:
    QStringList m_files;
};

}

void ClientRegistryMigrator::run()
{
    ClientRegistryMigrator migrator;
    migrator.readValues();
    if (migrator.m_migratedInstallationId.isEmpty() && migrator.m_migratedHardwareId.isEmpty())
        return;
    migrator.writeMigratedValues();
}

void ClientRegistryMigrator::readValues()
{
    const RegistryStore store;
    const Values first = readFrom(store, firstLegacyClientPath);
    const Values second = readFrom(store, secondLegacyClientPath);
    m_migratedHardwareId = chosen(first.hardwareId, second.hardwareId);
    const QString installationId = chosen(first.installationId, second.installationId);
    if (isValidPlatformGameId(installationId))
        m_migratedInstallationId = installationId;

    const QString own = ownPath() + mainAppKey;
    m_currentInstallationId = store.value(own, installationIdName, QString()).toString();
    m_currentHardwareId = store.value(own, hardwareIdName, QByteArray()).toByteArray();
}

void ClientRegistryMigrator::writeMigratedValues()
{
    bool written = false;
    IEncryptionModule* encryption = nullptr;
    try {
        encryption = ModuleRegistry::instance()->getModule<IEncryptionModule>();
        IClientServiceModule* service = ModuleRegistry::instance()->getModule<IClientServiceModule>();
        if (!m_migratedInstallationId.isEmpty() && m_migratedInstallationId != m_currentInstallationId) {
            replaceInstallationId();
            written = true;
        }
        if (!m_migratedHardwareId.isEmpty() && m_currentHardwareId.isEmpty()) {
            if (::geteuid() == 0) {
                service->writeRegistryKey(
                    ownPath() + mainAppKey + QLatin1Char('\\') + hardwareIdName, m_migratedHardwareId);
                written = true;
            } else {
                // The machine's keys outside the client's records are root's: an ordinary user's client keeps the
                // hardware id as the user's own, as it stores it later too.
                ISettingModule* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
                if (settings->hardwareId().isEmpty()) {
                    settings->setHardwareId(m_migratedHardwareId);
                    written = true;
                }
            }
        }
    } catch (const Exception& error) {
        LOG_ERROR("Error migrating registry keys: %1", error.message());
    }
    // Also after a failed second write: the encryptors follow what is stored now, in every encryption module.
    if (written && encryption) {
        const auto modules
            = ModuleRegistry::instance()->findChildren<IEncryptionModule*>(QString(), Qt::FindDirectChildrenOnly);
        for (IEncryptionModule* module : modules)
            module->initialize();
    }
}

void ClientRegistryMigrator::replaceInstallationId()
{
    IEncryptionModule* encryption = ModuleRegistry::instance()->getModule<IEncryptionModule>();
    IClientServiceModule* service = ModuleRegistry::instance()->getModule<IClientServiceModule>();
    PendingFiles files;
    files.prepare(FileStorage(nullptr).storageRoot(), *encryption, m_migratedInstallationId);
    service->writeRegistryKey(
        ownPath() + mainAppKey + QLatin1Char('\\') + installationIdName, m_migratedInstallationId);
    if (!files.commit())
        LOG_ERROR("Some per-game files could not be taken over to the migrated installation id.");
}
