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
class RegistryService : public BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "RegistryService")

public:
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
