/*
 * Encrypts and decrypts data with encryptors salted by the installation id or the hardware id, and
 * moves files from the previous hardware id to the current one. initialize() has to run first: it
 * creates the three encryptors and salts those for the installation id and the current hardware
 * id. setHardwareIds() supplies the previous id as well, which reencryptFile() needs to read old
 * files. Errors while salting or reencrypting are logged and not passed on, whereas the encrypt
 * and decrypt calls throw when their encryptor does not exist.
 */
#include "client/modules/foundation/encryption/EncryptionModule.h"

#include "client/modules/shell/systemIntegration/ISystemIntegrationModule.h"
#include "shared/constants/Constants.h"
#include "shared/encryption/Encryptor.h"
#include "shared/exceptions/Dependency.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSettings>

using Shared::Encryption::Encryptor;

namespace {

const QString installationIdSetting = QStringLiteral("MainApp/InstallationId");

// Tells a plain file from an encrypted one, and a decryption under the right key from one under a
// wrong key. Empty content is a parse error and so counts as not JSON.
bool isValidJson(const QByteArray& content)
{
    QJsonParseError error;
    QJsonDocument::fromJson(content, &error);
    return error.error == QJsonParseError::NoError;
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.exists())
        throw Exceptions::InternalError(
            QStringLiteral("Cannot read data from nonexisting file %1.").arg(path), nullptr, ZK_SITE);
    if (!info.isFile())
        throw Exceptions::InternalError(QStringLiteral("Cannot read %1: not a file.").arg(path), nullptr, ZK_SITE);
    if (!file.open(QIODevice::ReadOnly))
        throw Exceptions::InternalError(
            QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()), nullptr, ZK_SITE);
    const QByteArray content = file.readAll();
    // readAll() returns whatever it got before a failure, so the error is checked afterwards;
    // otherwise a truncated file would be reencrypted over the whole one.
    if (file.error() != QFileDevice::NoError)
        throw Exceptions::InternalError(
            QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()), nullptr, ZK_SITE);
    return content;
}

// Replaces the file in one step: a crash or a full disk leaves the old content, never half of the new.
void replaceFileContent(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    // The tests run left to right, so commit(), which puts the new file in place, is reached only
    // after every byte was accepted. Without a commit QSaveFile discards what was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exceptions::InternalError(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), nullptr, ZK_SITE);
}

}

EncryptionModule::EncryptionModule(QObject* parent)
    : IEncryptionModule(parent)
    , m_installationIdSource(&EncryptionModule::storedInstallationId)
{
}

// The source is called by initialize(), so a new one takes effect at the next initialization. An
// empty function leads to a logged error there.
void EncryptionModule::setInstallationIdSource(const std::function<QString()>& source)
{
    m_installationIdSource = source;
}

// The id stored for the machine wins over the one in the user's INI file; an empty value counts as
// not stored. Throws when neither has one.
QString EncryptionModule::storedInstallationId()
{
    const QString machineId = RegistryStore()
                                  .value(Constants::companyRegistryPathLocalMachine + Constants::applicationName
                                          + QLatin1Char('\\') + Constants::mainAppRegistryKeyName,
                                      Constants::installationIdValueName)
                                  .toString();
    if (!machineId.isEmpty())
        return machineId;
    const QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, Constants::organizationName, Constants::applicationName);
    const QString userId = settings.value(installationIdSetting).toString();
    if (!userId.isEmpty())
        return userId;
    throw Exceptions::Dependency::Missing(QStringLiteral("No installation id is stored."), nullptr, ZK_SITE);
}

void EncryptionModule::initialize()
{
    // Clears out the encryptors of an earlier call, so that initialize() can be repeated. Each
    // member must be null or own a live encryptor, because delete runs on it unconditionally.
    for (Encryptor** encryptor :
        { &m_installationIdEncryptor, &m_previousHardwareIdEncryptor, &m_hardwareIdEncryptor }) {
        delete *encryptor;
        *encryptor = nullptr;
    }
    // All three exist before any id is asked for: the hardware id query below can call back into
    // setHardwareIds(), which rejects missing encryptors.
    m_installationIdEncryptor = new Encryptor(this);
    m_previousHardwareIdEncryptor = new Encryptor(this);
    m_hardwareIdEncryptor = new Encryptor(this);

    // The two ids are handled in separate try blocks, so a missing installation id does not keep
    // the hardware id from being set.
    try {
        if (!m_installationIdSource)
            throw Exceptions::Dependency::Missing(QStringLiteral("No source of the installation id."), this, ZK_SITE);
        QString salt = m_installationIdSource();
        // Dashes go before the cut, so they take up no room in the salt: "ab-cd" becomes "abcd",
        // of which at most the first saltLength characters are used.
        salt.remove(QLatin1Char('-'));
        m_installationIdEncryptor->initializeWithSaltString(salt.left(Encryptor::saltLength).toLatin1());
    } catch (const Exception& error) {
        LOG_ERROR("Error initializing the installation ID encryptor: %1", error.message());
    }

    try {
        // A small change of the hardware id, found while answering, arrives here as setHardwareIds() first.
        const QByteArray hardwareId = getModuleRegistry()->getModule<ISystemIntegrationModule>()->hardwareId();
        // Touches the current encryptor only, so a previous id that setHardwareIds() set during
        // the query stays in force.
        m_hardwareIdEncryptor->initializeWithSaltString(hardwareId);
    } catch (const Exception& error) {
        LOG_ERROR("Error initializing the hardware ID encryptor: %1", error.message());
    }
}

void EncryptionModule::setHardwareIds(QString hardwareId, QString previousHardwareId)
{
    try {
        if (!m_hardwareIdEncryptor || !m_previousHardwareIdEncryptor)
            throw Exceptions::InternalError(
                QStringLiteral("The encryptors do not exist before initialization."), this, ZK_SITE);
        m_hardwareIdEncryptor->initializeWithSaltString(hardwareId.toLatin1());
        // Reached only when the current id was accepted; if that throws, the previous encryptor
        // keeps its earlier salt.
        m_previousHardwareIdEncryptor->initializeWithSaltString(previousHardwareId.toLatin1());
    } catch (const Exception& error) {
        LOG_ERROR("Error setting hardware IDs: %1", error.message());
    }
}

// Checks for existence only: an encryptor whose salting failed in initialize() still passes. The
// operation name goes into the error message.
const Encryptor& EncryptionModule::ready(const Encryptor* encryptor, const char* operation) const
{
    if (!encryptor)
        throw Exceptions::InternalError(
            QStringLiteral("%1 called without initialization").arg(QLatin1String(operation)), this, ZK_SITE);
    return *encryptor;
}

QByteArray EncryptionModule::encryptWithHardwareId(const QByteArray& data)
{
    return ready(m_hardwareIdEncryptor, "encrypt").encrypt(data);
}

QByteArray EncryptionModule::decryptWithHardwareId(const QByteArray& data)
{
    return ready(m_hardwareIdEncryptor, "decrypt").decrypt(data);
}

// The previous id is used for reading only; encryption under a hardware id goes through the
// current one.
QByteArray EncryptionModule::decryptWithPreviousHardwareId(const QByteArray& data)
{
    return ready(m_previousHardwareIdEncryptor, "decrypt").decrypt(data);
}

QByteArray EncryptionModule::encryptWithInstallationId(const QByteArray& data)
{
    return ready(m_installationIdEncryptor, "encrypt").encrypt(data);
}

QByteArray EncryptionModule::decryptWithInstallationId(const QByteArray& data)
{
    return ready(m_installationIdEncryptor, "decrypt").decrypt(data);
}

void EncryptionModule::reencryptFile(const QString& path)
{
    try {
        const QByteArray content = readWholeFile(path);
        QByteArray plain = content;
        // A file that is already JSON was never encrypted and is taken as it stands. One already
        // under the current id is not JSON and does not decrypt to JSON under the previous id, so
        // it ends in the log and stays unchanged.
        if (!isValidJson(content)) {
            plain = decryptWithPreviousHardwareId(content);
            // CBC padding lets about one wrong key in 256 through; what such a key yields is not JSON, and
            // encrypting it would destroy the file.
            if (!isValidJson(plain))
                throw Exceptions::InternalError(
                    QStringLiteral("The content does not decrypt to JSON under the previous hardware id."),
                    this,
                    ZK_SITE);
        }
        // The encryption finishes before the file is opened for writing, so an exception from it
        // leaves the old content in place.
        replaceFileContent(path, encryptWithHardwareId(plain));
    } catch (const Exception& error) {
        LOG_ERROR("Could not reencrypt file %1: %2", path, error.message());
    }
}

// Uses up the caller's iterator, whose filters decide which paths are visited. reencryptFile()
// logs its own failures, so one unreadable file does not stop the rest.
void EncryptionModule::reencryptDirectory(QDirIterator& iterator)
{
    while (iterator.hasNext())
        reencryptFile(iterator.next());
}

#include "moc_EncryptionModule.cpp"
