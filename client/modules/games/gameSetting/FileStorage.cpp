/*
 * Turns a game and a key into a checked path and moves one value between memory and the encrypted
 * file there. Writing, reading and removing all build the path first; it throws when a part cannot
 * name a folder or file, and they log that and stop before touching the disk. Writing then
 * serialises, encrypts and stores, and reading runs the same steps backwards. The root is taken
 * once, at construction, so a later change of the environment does not move the files.
 */
#include "client/modules/games/gameSetting/FileStorage.h"

#include "client/modules/foundation/encryption/IEncryptionModule.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Parameter.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/VariantSerialization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString valueFilePattern = QStringLiteral("%1.encrypted");

// A text that names exactly one entry of a folder.
bool isSingleComponent(const QString& name)
{
    // Separators of both kinds, the two dot names and a null character are refused, so a name such
    // as ../x cannot lead out of the folder it is appended to.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

[[noreturn]] void refuse(const QString& message, const QString& parameter, const QString& value)
{
    throw Exceptions::Parameter::Invalid(message, nullptr, ZK_SITE, parameter, value);
}

}

FileStorage::FileStorage(QObject* parent)
    : QObject(parent)
    , m_root(IGameSettingModule::fileStorageRoot())
{
}

QString FileStorage::gameDirectory(const IGame* game) const
{
    if (m_root.isEmpty()) {
        refuse(QStringLiteral("The variable %1 names no absolute folder for the per-game files.")
                   .arg(Constants::programDataVariable),
            Constants::programDataVariable,
            IGameSettingModule::commonDataFolder());
    }
    const QString gameId = game->platformGameId();
    if (!isValidPlatformGameId(gameId))
        refuse(QStringLiteral("The game's id is no platform game id."), QStringLiteral("platformGameId"), gameId);
    // With region eu the folder is root/id/eu; without a region the files lie directly in root/id.
    QString folder = QDir(m_root).filePath(gameId);
    const QString region = game->region();
    if (!region.isEmpty()) {
        if (!isSingleComponent(region))
            refuse(QStringLiteral("The game's region cannot name a folder."), QStringLiteral("region"), region);
        folder = QDir(folder).filePath(region);
    }
    return folder;
}

QString FileStorage::valueFilePath(const IGame* game, const QString& key) const
{
    // The key is checked before the ending is added: knownBranches gives knownBranches.encrypted,
    // while a/b would point into a subfolder and is refused.
    if (!isSingleComponent(key))
        refuse(QStringLiteral("The key cannot name a file."), QStringLiteral("key"), key);
    return QDir(gameDirectory(game)).filePath(valueFilePattern.arg(key));
}

void FileStorage::write(const IGame* game, const QString& key, const QVariant& value)
{
    QString folder;
    QString path;
    try {
        // The folder is kept apart from the path because creating it and asking for permissions
        // both need it alone.
        folder = gameDirectory(game);
        path = valueFilePath(game, key);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        return;
    }
    // mkpath creates missing parents too, so the first value of a game finds its folder.
    QDir(folder).mkpath(QStringLiteral("."));
    if (!FileUtils::removeReadOnlyFlag(path))
        LOG_ERROR("Cannot disable read only on file %1.", path);

    // What cannot be encrypted is not written: empty content would destroy the value stored before.
    const std::optional<QByteArray> encrypted = encrypt(VariantSerialization::toByteArray(value));
    // The reason has been logged by encrypt already.
    if (!encrypted)
        return;

    try {
        FileUtils::writeContentToFile(*encrypted, path);
        return;
    } catch (const Exceptions::IO::File::Write&) {
        LOG_ERROR("Could not write value to %1. Will try again with granted permissions", path);
    }
    // Module lookup, permission request and second write share one handler: whichever fails, the
    // error is logged and there is no third attempt.
    try {
        ModuleRegistry::instance()->getModule<IClientServiceModule>()->grantFullAccessPermissions(folder);
        FileUtils::writeContentToFile(*encrypted, path);
    } catch (const Exception& error) {
        LOG_ERROR("Could not write value to %1. (%2)", path, error.message());
    }
}

QVariant FileStorage::read(const IGame* game, const QString& key)
{
    QString path;
    try {
        path = valueFilePath(game, key);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        return QVariant();
    }
    // The catch-all also takes errors that are no Exception, so they too end as an invalid value.
    try {
        return VariantSerialization::fromByteArray(decrypt(FileUtils::readFileContent(path)));
    } catch (...) {
        LOG_ERROR("Could not read data from %1.", path);
    }
    return QVariant();
}

void FileStorage::remove(const IGame* game, const QString& key)
{
    QString path;
    try {
        path = valueFilePath(game, key);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
        return;
    }
    QFile file(path);
    // A file that does not exist is passed over without a log line.
    if (file.exists() && !file.remove())
        LOG_ERROR("Could not remove %1. (%2)", path, file.errorString());
}

// The optional keeps a failure apart from an empty result, so write can stop before it replaces
// the file.
std::optional<QByteArray> FileStorage::encrypt(const QByteArray& bytes)
{
    try {
        return ModuleRegistry::instance()->getModule<IEncryptionModule>()->encryptWithInstallationId(bytes);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
    }
    return std::nullopt;
}

// A failure gives empty bytes, which read passes on to be decoded like stored content.
QByteArray FileStorage::decrypt(const QByteArray& bytes)
{
    try {
        return ModuleRegistry::instance()->getModule<IEncryptionModule>()->decryptWithInstallationId(bytes);
    } catch (const Exception& error) {
        LOG_ERROR("%1", error.message());
    }
    return QByteArray();
}

#include "moc_FileStorage.cpp"
