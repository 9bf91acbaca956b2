#include "client/modules/update/registryMigrator/ClientRegistryMigrator.h"

#include "client/modules/foundation/encryption/IEncryptionModule.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "shared/constants/Constants.h"
#include "shared/encryption/Encryptor.h"
#include "shared/exceptions/Exception.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/RegistryStore.h"
#include "shared/utils/FileUtils.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

const QString ClientRegistryMigrator::firstLegacyClientPath
    = Constants::companyRegistryPathLocalMachine + QStringLiteral("RUXClient");
const QString ClientRegistryMigrator::secondLegacyClientPath
    = Constants::companyRegistryPathLocalMachine + QStringLiteral("RUXClientQX2");

namespace {

const QString mainAppKey = QStringLiteral("\\MainApp");
const QString installationIdName = QStringLiteral("InstallationId");
const QString hardwareIdName = QStringLiteral("HardwareId");
const QString encryptedFiles = QStringLiteral(".encrypted");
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

// Per-game files encrypted anew under another installation id, beside the old ones until the new id is stored.
//
// A replacement leaves a journal in the storage root, naming the id the new files are encrypted for, before it
// writes any of them; it goes only once every new file has its place. Whatever ends the process on the way, the
// journal and the stored id tell at the next start which files hold: the new ones when the stored id is the
// journal's (the process died after storing it), else the old ones (it died before). So every file stays
// readable under the stored id, or becomes so before anything reads it.
class PendingFiles
{
public:
    explicit PendingFiles(const QString& root)
        : m_root(root)
    {
    }

    QString journalPath() const { return m_root + QLatin1Char('/') + journalName; }

    // Throws Exceptions::InternalError when the journal or a file that the current key reads cannot be written
    // anew.
    void prepare(IEncryptionModule& encryption, const QString& newInstallationId)
    {
        // Without the folder there is no per-game file to take along.
        if (m_root.isEmpty() || !QFileInfo(m_root).isDir())
            return;
        if (!AtomicFile::replace(journalPath(), newInstallationId.toUtf8(), std::nullopt))
            throw Exceptions::InternalError(
                QStringLiteral("Cannot write %1: %2").arg(journalPath(), QString::fromLocal8Bit(std::strerror(errno))),
                nullptr,
                ZK_SITE);
        ClientRegistryMigrator::reachedStep(QStringLiteral("journal written"));
        Shared::Encryption::Encryptor encryptor(nullptr);
        encryptor.initializeWithSaltString(saltOf(newInstallationId));
        for (const QString& path : encryptedFilesBelow(m_root)) {
            QByteArray plain;
            try {
                plain = encryption.decryptWithInstallationId(FileUtils::readFileContent(path));
            } catch (const Exception&) {
                // Not readable under the current id either: the new one loses nothing of it.
                continue;
            }
            if (!AtomicFile::replace(path + pendingSuffix, encryptor.encrypt(plain), std::nullopt))
                throw Exceptions::InternalError(
                    QStringLiteral("Cannot write %1: %2")
                        .arg(path + pendingSuffix, QString::fromLocal8Bit(std::strerror(errno))),
                    nullptr,
                    ZK_SITE);
            ClientRegistryMigrator::reachedStep(QStringLiteral("file encrypted anew"));
        }
    }

    // Settles what a replacement left under the root, by the id that is stored now: the new files take their
    // places when it is the journal's id, else they go. Without a journal there is nothing to settle. False when a
    // file could not be settled (the journal then stays, for the next start).
    bool settle(const QString& storedInstallationId)
    {
        QFile journal(journalPath());
        if (m_root.isEmpty() || !journal.open(QIODevice::ReadOnly))
            return true;
        const bool storedIsNew = QString::fromUtf8(journal.readAll()) == storedInstallationId;
        journal.close();
        bool all = true;
        for (const QString& path : encryptedFilesBelow(m_root, QLatin1Char('*') + encryptedFiles + pendingSuffix)) {
            const QString original = path.chopped(pendingSuffix.size());
            const bool settled = storedIsNew ? AtomicFile::putInPlace(path, original) : FileUtils::remove(path);
            all = all && settled;
            if (storedIsNew)
                ClientRegistryMigrator::reachedStep(QStringLiteral("file put in place"));
        }
        if (all)
            QFile::remove(journalPath());
        return all;
    }

private:
    static const QString journalName;

    static QStringList encryptedFilesBelow(const QString& root, const QString& filter = QString())
    {
        QStringList paths;
        QDirIterator files(root,
            { filter.isEmpty() ? QLatin1Char('*') + encryptedFiles : filter },
            QDir::Files | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (files.hasNext())
            paths << files.next();
        return paths;
    }

    QString m_root;
};

const QString PendingFiles::journalName = QStringLiteral("installation-id.migrating");

QString storedInstallationId()
{
    return RegistryStore().value(ownPath() + mainAppKey, installationIdName, QString()).toString();
}

bool settleByStoredId(PendingFiles& files)
{
    return files.settle(storedInstallationId());
}

}

std::function<void(const QString&)> ClientRegistryMigrator::s_stepObserver;

void ClientRegistryMigrator::setStepObserver(std::function<void(const QString& step)> observer)
{
    s_stepObserver = std::move(observer);
}

void ClientRegistryMigrator::reachedStep(const QString& step)
{
    if (s_stepObserver)
        s_stepObserver(step);
}

void ClientRegistryMigrator::run()
{
    ClientRegistryMigrator migrator;
    migrator.readValues();
    // Before anything reads a per-game file: what an earlier start left half-way is settled first.
    if (!PendingFiles(IGameSettingModule::fileStorageRoot()).settle(migrator.m_currentInstallationId)) {
        LOG_USE_LOGGER("ClientRegistryMigrator");
        LOG_ERROR("Some per-game files could not be settled after an interrupted change of the installation id.");
    }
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
        // A write whose answer was lost may have stored the id all the same.
        written = written
            || (!m_migratedInstallationId.isEmpty() && m_migratedInstallationId != m_currentInstallationId
                && storedInstallationId() == m_migratedInstallationId);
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
    PendingFiles files(IGameSettingModule::fileStorageRoot());
    try {
        files.prepare(*encryption, m_migratedInstallationId);
        service->writeRegistryKey(
            ownPath() + mainAppKey + QLatin1Char('\\') + installationIdName, m_migratedInstallationId);
    } catch (const Exception&) {
        // A failed call may still have stored the id (an answer lost on the way): the stored id decides.
        settleByStoredId(files);
        throw;
    }
    reachedStep(QStringLiteral("installation id stored"));
    if (!settleByStoredId(files))
        LOG_ERROR("Some per-game files could not be taken over to the migrated installation id.");
}

#include "moc_ClientRegistryMigrator.cpp"
