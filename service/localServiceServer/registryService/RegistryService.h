#pragma once

#include "service/localServiceServer/BaseService.h"
#include "shared/winRegistry/WinRegistry.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace ZKService {

// A key text split as the service's methods take it: the root's name, the key path between it and the last
// component, and that last component, which is a value name or a key name depending on the method.
struct RegistryKeyParts
{
    QString root;
    QString subKey;
    QString valueName;
    // subKey, "\" and valueName: the key that the key methods work on.
    QString fullPath;
};

// Splits at "\" and "/", keeping empty components.
RegistryKeyParts splitRegistryKey(const QString& key);

// The service "RegistryService": writes, deletes, tests and copies registry keys for the client.
//
// HKEY_CURRENT_USER is the caller's own: the registry of the user whose process sent the request, worked on
// with that user's rights (UserFileAccess), so a caller of another user never reaches anything but its own
// files and a link in them leads nowhere the user could not go. HKEY_LOCAL_MACHINE is changed with the
// service's rights, and so only where the client keeps what it may not write itself: below the client's
// application key (SOFTWARE\Zerkanhq\<application>) and in the uninstall entries of the games ("{...}"). Every other
// change there, every key of HKEY_CLASSES_ROOT or of an unknown root, and every key text with an empty
// component before its last or a "." or ".." component is refused with the method's error answer.
//
// Every user's client reads the machine's keys and trusts them, so they are not every user's to change. Each key
// the service creates there for a user records that user as its owner (RegistryStore::createOwnedKey). Records
// are a game's uninstall entry and each key two below the client's "Metadata" key (the per-game settings and the
// installers that ran): the owner of a record, and root, may change and remove it and everything in it; nobody
// else may, and a record without owner is root's. An uninstall entry's "InstallLocation" must name a folder where
// its owner may have games (PermissionService::whyNotInstallable). The rest of the client's key (the installation
// and hardware ids among it) is written once: a value that exists keeps its content, a new value goes only into a
// key of the caller's own, and only root removes anything there or copies into it. Values, names and each user's
// keys are bounded (the limits below, root's writes included where they are no user's). Such a refusal answers
// with the method's error text and the reason in the error data ("reason").
class RegistryService : public BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "RegistryService")

public:
    // The limits of what the service keeps machine-wide. A value's content in bytes (UTF-8 for a text).
    static constexpr int maxValueSize = 64 * 1024;
    // A value's or key's name, in characters.
    static constexpr int maxNameLength = 1024;
    static constexpr int maxValuesPerKey = 256;
    // The keys a user owns, and the size of the values in them (RegistryStore::Usage).
    static constexpr int maxKeysPerUser = 1024;
    static constexpr qint64 maxBytesPerUser = 4 * 1024 * 1024;

    explicit RegistryService(QObject* parent = nullptr);

    // The value that writeRegistryKey stores for a JSON value.
    static QString contentText(const QVariant& content);
    // Whether the content is a binary value (an object with Constants::registryBinaryContentKey alone), and its
    // bytes; ok is false when they are no well-formed base64.
    static bool isBinaryContent(const QVariant& content);
    static QByteArray binaryContent(const QVariant& content, bool* ok);

private:
    // A key of a request, resolved.
    struct Target
    {
        WinRegistry::RootKey root;
        // The user whose rights the work needs; the service's own for HKEY_LOCAL_MACHINE.
        uint userId = 0;
        // HKEY_LOCAL_MACHINE: the key is the machine's, changed for the caller.
        bool machine = false;
        // The key's components below the root.
        QStringList key;
        uint callerId = 0;
    };
    enum class Access {
        Read,
        Change,
    };

    QVariant writeRegistryKey(const Call& call);
    QVariant deleteRegistryValue(const Call& call);
    QVariant doesRegistryKeyExist(const Call& call);
    QVariant deleteRegistryKey(const Call& call);
    QVariant copyRegistryKey(const Call& call);

    // What the last component of a key text names.
    enum class Last {
        Value,
        Key,
    };

    // A value on its way into a key of HKEY_LOCAL_MACHINE: its key relative to the key the request names, its
    // name and content (QString or QByteArray).
    struct Incoming
    {
        QStringList relativeKey;
        QString name;
        QVariant content;
        // The key alone, no value.
        bool keyOnly = false;
    };
    enum class Change {
        Write,
        Removal,
        Copy,
    };
    // Refuses the change of the machine's key (its components below the root) for the caller, or records the
    // caller as the owner of the keys it creates. values: what the change writes (none for a removal).
    void admitMachineChange(uint callerId, const QStringList& key, Change change, const QList<Incoming>& values);
    // The keys and values of a key tree, as a copy of it writes them.
    static QList<Incoming> treeOf(const WinRegistry::RootKey& root, const QString& keyPath);

    // The root of the key text, for the caller. Throws when the key is refused.
    Target resolve(const JsonRpcServiceRequest& request,
        const QString& key,
        const RegistryKeyParts& parts,
        Access access,
        Last last);
    WinRegistry::RootKey rootKeyFor(const JsonRpcServiceRequest& request, const QString& rootName);
    // In a handler's catch block: logs why the request failed and answers with the method's error text.
    void fail(const QString& errorText);
    // Runs the work with the rights of the targets' user. Throws when it cannot take them on.
    void runFor(const Target& target, const std::function<void()>& work) const;
    void runFor(const Target& first, const Target& second, const std::function<void()>& work) const;
};

}
