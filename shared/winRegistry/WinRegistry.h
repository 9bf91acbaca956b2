#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Free functions over the registry (the registry store, RegistryStore) that the launcher service and the client
// share: write a text or binary value, delete a value or a key, test a key, copy a key tree, read a value as text, flag
// or number, and the root keys that key texts name. Every failure is logged (logger "WinRegistry") with its status and
// returned as the status, false or the empty text; none of the functions throws, except registryIntKeyValue for a text
// that is no number.
//
// The statuses are those of RegistryStore (0 is success). Keys and values keep no 32-bit view apart: there is
// one registry.
namespace WinRegistry {

// A root key: one of the predefined roots, or the current-user root of another user's registry, which lives in
// that user's configuration folder (what the launcher service uses for its caller's HKEY_CURRENT_USER). A
// default-made root key is none: every function fails on it.
struct RootKey
{
    QString name;
    // Empty: this process's own configuration folder.
    QString userConfigDir;

    bool isValid() const { return !name.isEmpty(); }
    bool operator==(const RootKey& other) const { return name == other.name && userConfigDir == other.userConfigDir; }
    bool operator!=(const RootKey& other) const { return !(*this == other); }
};

// Kinds of root names (rootKeyKind).
enum RootKind {
    NoRoot = 0,
    ClassesRoot = 1,
    LocalMachine = 2,
    CurrentUser = 3,
};

// The predefined root keys by name: RegistryStore::classesRoot, currentUserRoot and localMachineRoot.
const QMap<QString, RootKey>& rootKeys();

// The current-user root of the user whose configuration folder that is.
RootKey currentUserRootOf(const QString& userConfigDir);

// Sets the value to the text, creating the key and every missing key on the way.
int writeRegistryKey(const RootKey& root, const QString& keyPath, const QString& valueName, const QString& text);
// The same for a binary value, which keeps every byte and reads back as bytes.
int writeRegistryBinaryKey(
    const RootKey& root, const QString& keyPath, const QString& valueName, const QByteArray& bytes);
// A missing key or value is a failure.
int deleteRegistryValue(const RootKey& root, const QString& keyPath, const QString& valueName);
// Deletes the key with all its sub-keys and values.
int deleteRegistryKey(const RootKey& root, const QString& keyPath);
bool doesRegistryKeyExist(const RootKey& root, const QString& keyPath);
// Copies the source key's values and sub-keys into the destination key, which is created when missing; values
// of the same name are overwritten, other content of the destination stays. A failure of the copy itself is
// logged and returned; a missing source only logged (the destination is there, empty, as a copy of nothing).
int copyRegistryKey(const RootKey& sourceRoot,
    const QString& sourcePath,
    const RootKey& destinationRoot,
    const QString& destinationPath);

// The value as text; empty when it cannot be read (also when it is longer than maxTextLength).
QString registryStringKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName);
// True when the text is "1" or "true" in any letter case.
bool registryBoolKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName);
// The text as a decimal number (leading white space and a sign allowed, anything after the digits ignored).
// Throws std::invalid_argument for a text without digits (an unreadable value too) and std::out_of_range for a
// number beyond 32 bits.
int registryIntKeyValue(const RootKey& root, const QString& keyPath, const QString& valueName);

// The longest text registryStringKeyValue reads, in UTF-16 units.
constexpr int maxTextLength = 4095;

// Exact, case-sensitive lookup; none for an unknown name.
RootKey rootKeyFromName(const QString& name);
// The name of a predefined root key; empty for any other key.
QString rootKeyName(const RootKey& key);
// By the first root name the text contains, in the order classes root, local machine, current user.
RootKind rootKeyKind(const QString& name);
// Whether the key is the predefined HKEY_CURRENT_USER.
bool isCurrentUserRootKey(const RootKey& key);

}
