/*
 * Offers registry-style reading, writing, copying and deleting on top of RegistryStore. A root key
 * and a key path are joined into one store path, and the root's user configuration folder selects
 * the store, which is opened anew for each operation. The root is checked before the store is
 * touched. Operations that change something return a status and log failures, while the typed
 * readers all go through readText, which logs a failure and leaves them an empty text.
 */
#include "shared/winRegistry/WinRegistry.h"

#include "shared/logging/Logging.h"
#include "shared/platform/RegistryStore.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <string>

namespace WinRegistry {

namespace {

LOG_USE_LOGGER("WinRegistry");

// The status of a value too long for the reading buffer, as the registry reports it.
constexpr int moreDataStatus = 234;

// An empty folder selects the default store; a root made by currentUserRootOf carries the folder
// of a particular user.
RegistryStore storeOf(const RootKey& root)
{
    return root.userConfigDir.isEmpty() ? RegistryStore() : RegistryStore(root.userConfigDir);
}

QString storePath(const RootKey& root, const QString& keyPath)
{
    // An empty key path means the root itself, written without a trailing backslash.
    return keyPath.isEmpty() ? root.name : root.name + QLatin1Char('\\') + keyPath;
}

// A missing root key is the handle that the registry refuses as invalid.
int openStatus(const RootKey& root)
{
    return root.isValid() ? RegistryStore::Success : RegistryStore::InvalidKey;
}

// A value as the text the registry's reading of any type gives.
QString textOf(const QVariant& value)
{
    // A list yields its first entry, or an empty text when it has none, and bytes are read as
    // UTF-8. Other types use QVariant's own conversion, which gives an empty text where none
    // exists.
    switch (value.userType()) {
    case QMetaType::QStringList:
        return value.toStringList().value(0);
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    default:
        return value.toString();
    }
}

// Reads the text; the status of the reading.
int readText(const RootKey& root, const QString& keyPath, const QString& valueName, QString* text)
{
    // The first obstacle sets the status: an invalid root, then a missing value, then a text that
    // is too long. A text of exactly maxTextLength UTF-16 units still passes.
    int status = openStatus(root);
    if (status == RegistryStore::Success) {
        const RegistryStore store = storeOf(root);
        const QString path = storePath(root, keyPath);
        if (!store.contains(path, valueName)) {
            status = RegistryStore::NotFound;
        } else {
            *text = textOf(store.value(path, valueName));
            if (text->size() > maxTextLength)
                status = moreDataStatus;
        }
    }
    if (status != RegistryStore::Success) {
        // An overlong text has already been stored at this point; clearing it means that callers
        // get nothing rather than a text the status calls failed.
        text->clear();
        LOG_ERROR("Error in WinRegistry::registryStringKeyValue. Status: %1", status);
    }
    return status;
}

// Common path of the text and the binary writer; the type held by the QVariant is what tells the
// two apart for the store.
int writeValue(const RootKey& root, const QString& keyPath, const QString& valueName, const QVariant& value)
{
    const int openedStatus = openStatus(root);
    if (openedStatus != RegistryStore::Success) {
        LOG_ERROR("Error in WinRegistry::writeRegistryKey. RegCreateKeyEx - Status: %1", openedStatus);
        return openedStatus;
    }
    const int status = storeOf(root).setValue(storePath(root, keyPath), valueName, value);
    if (status != RegistryStore::Success)
        LOG_ERROR("Error in WinRegistry::writeRegistryKey. RegSetValueEx - Status: %1", status);
    return status;
}

}

const QMap<QString, RootKey>& rootKeys()
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. Each key of the map equals the name inside its RootKey, and the user folders are
    // empty.
    static const QMap<QString, RootKey> keys {
        { RegistryStore::classesRoot, RootKey { RegistryStore::classesRoot, QString() } },
        { RegistryStore::currentUserRoot, RootKey { RegistryStore::currentUserRoot, QString() } },
        { RegistryStore::localMachineRoot, RootKey { RegistryStore::localMachineRoot, QString() } },
    };
    return keys;
}

RootKey currentUserRootOf(const QString& userConfigDir)
{
    return RootKey { RegistryStore::currentUserRoot, userConfigDir };
}

int writeRegistryKey(const RootKey& root, const QString& keyPath, const QString& valueName, const QString& text)
{
    return writeValue(root, keyPath, valueName, text);
}

int writeRegistryBinaryKey(
    const RootKey& root, const QString& keyPath, const QString& valueName, const QByteArray& bytes)
{
    return writeValue(root, keyPath, valueName, bytes);
}

int deleteRegistryValue(const RootKey& root, const QString& keyPath, const QString& valueName)
{
    int status = openStatus(root);
    // A missing key is reported here as a failure to open it, apart from a failure to delete the
    // value, which is logged further down.
    if (status == RegistryStore::Success && !storeOf(root).keyExists(storePath(root, keyPath)))
        status = RegistryStore::NotFound;
    if (status != RegistryStore::Success) {
        LOG_ERROR("Error in WinRegistry::deleteRegistryValue. RegOpenKeyEx - Status: %1", status);
        return status;
    }
    status = storeOf(root).deleteValue(storePath(root, keyPath), valueName);
    if (status != RegistryStore::Success)
        LOG_ERROR("Error in WinRegistry::deleteRegistryValue. RegDeleteValueW - Status: %1", status);
    return status;
}

int deleteRegistryKey(const RootKey& root, const QString& keyPath)
{
    int status = openStatus(root);
    if (status == RegistryStore::Success)
        status = storeOf(root).deleteKey(storePath(root, keyPath));
    if (status != RegistryStore::Success)
        LOG_ERROR("Error in WinRegistry::deleteRegistryKey. Status: %1", status);
    return status;
}

bool doesRegistryKeyExist(const RootKey& root, const QString& keyPath)
{
    // An invalid root gives false without a store being opened, and nothing is logged.
    return openStatus(root) == RegistryStore::Success && storeOf(root).keyExists(storePath(root, keyPath));
}

int copyRegistryKey(const RootKey& sourceRoot,
    const QString& sourcePath,
    const RootKey& destinationRoot,
    const QString& destinationPath)
{
    // The destination is created before the source is looked at, so it exists even when the copy
    // then fails or the source is missing.
    int status = openStatus(destinationRoot);
    if (status == RegistryStore::Success)
        status = storeOf(destinationRoot).createKey(storePath(destinationRoot, destinationPath));
    if (status != RegistryStore::Success) {
        LOG_ERROR("Error in WinRegistry::copyRegistryKey. RegCreateKeyEx - Status: %1", status);
        return status;
    }

    // One store holds the machine's side and one user's: the current-user sides of two users never meet.
    const bool twoUsers = sourceRoot.name == RegistryStore::currentUserRoot
        && destinationRoot.name == RegistryStore::currentUserRoot
        && sourceRoot.userConfigDir != destinationRoot.userConfigDir;
    // Two different users are refused before any copying, because a single store could not reach
    // both sides.
    status = twoUsers ? int(RegistryStore::InvalidKey) : openStatus(sourceRoot);
    if (status == RegistryStore::Success) {
        // Both paths are resolved in one store, so it must be that of the side naming a user
        // folder. Copying from the machine root to a user's root takes the destination's store;
        // when neither side names a folder, the default store serves.
        const RootKey& storeRoot = sourceRoot.userConfigDir.isEmpty() ? destinationRoot : sourceRoot;
        status = storeOf(storeRoot).copyKey(
            storePath(sourceRoot, sourcePath), storePath(destinationRoot, destinationPath));
    }
    if (status != RegistryStore::Success)
        LOG_ERROR("Error in WinRegistry::copyRegistryKey. SHCopyKey - Status: %1", status);
    // A missing source leaves an empty destination, as asked; any other failure left the copy unmade.
    return status == RegistryStore::NotFound ? int(RegistryStore::Success) : status;
}

QString registryStringKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName)
{
    QString text;
    readText(root, keyPath, valueName, &text);
    // The status is dropped: an empty result may be a stored empty text as well as a failed
    // reading, and only the log tells them apart.
    return text;
}

bool registryBoolKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName)
{
    // Letter case does not matter, so "TRUE" counts as true. Anything else is false, including a
    // missing value and a "1" with spaces around it.
    const QString text = registryStringKeyValue(root, keyPath, valueName).toLower();
    return text == QLatin1String("1") || text == QLatin1String("true");
}

int registryIntKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName)
{
    // std::stoi throws std::invalid_argument when the text does not begin with a number, which
    // includes the empty text of a failed reading, and std::out_of_range when the number does not
    // fit an int. Text after the number is ignored: "12abc" gives 12.
    return std::stoi(registryStringKeyValue(root, keyPath, valueName).toStdString());
}

RootKey rootKeyFromName(const QString& name)
{
    // An unknown name gives a default-constructed RootKey; the match is exact, including letter
    // case.
    return rootKeys().value(name);
}

QString rootKeyName(const RootKey& key)
{
    // Searches by the whole key, not by its name alone, and gives an empty name when no entry
    // equals it.
    for (auto it = rootKeys().cbegin(); it != rootKeys().cend(); ++it) {
        if (it.value() == key)
            return it.key();
    }
    return QString();
}

RootKind rootKeyKind(const QString& name)
{
    // Looks for the root's name anywhere in the text, so a full key path is recognised as well as
    // a bare root name. Should a text contain several root names, the order of these tests
    // decides.
    if (name.contains(RegistryStore::classesRoot))
        return ClassesRoot;
    if (name.contains(RegistryStore::localMachineRoot))
        return LocalMachine;
    if (name.contains(RegistryStore::currentUserRoot))
        return CurrentUser;
    return NoRoot;
}

bool isCurrentUserRootKey(const RootKey& key)
{
    // Goes by way of the name table: a key without an entry there has an empty name, counts as
    // NoRoot and gives false.
    return rootKeyKind(rootKeyName(key)) == CurrentUser;
}

}
