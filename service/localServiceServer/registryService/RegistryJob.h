#pragma once

#include "shared/winRegistry/WinRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace ZKService {

// One piece of the registry service's work on the store: a call of WinRegistry, or the reading of a key tree. The
// service does it in its own process on root's files and the machine's, and has a worker process of the user do
// it on a user's own keys (UserRegistryWorker), which gets it and answers it as JSON: the service never parses a
// file that a user can write.
struct RegistryJob
{
    enum class Operation {
        WriteText,
        WriteBinary,
        DeleteValue,
        DeleteKey,
        KeyExists,
        CopyKey,
        ReadTree,
        ReadText,
    };

    // A value of a key tree (ReadTree): its key relative to the tree's key, its name and content (a text, bytes or
    // a list of texts), or the key alone.
    struct TreeEntry
    {
        QStringList relativeKey;
        QString name;
        QVariant content;
        bool keyOnly = false;
    };

    struct Result
    {
        // The status of WinRegistry (0: success).
        int status = 0;
        // KeyExists
        bool exists = false;
        // ReadTree
        QList<TreeEntry> tree;
        // ReadText: the value as WinRegistry::registryStringKeyValue reads it.
        QString text;
    };

    Operation operation = Operation::KeyExists;
    WinRegistry::RootKey root;
    QString keyPath;
    QString valueName;
    // WriteText: a text; WriteBinary: bytes.
    QVariant content;
    // CopyKey
    WinRegistry::RootKey destinationRoot;
    QString destinationPath;

    // Does the job in this process, with this process's rights.
    Result perform() const;

    QByteArray toJson() const;
    static std::optional<RegistryJob> fromJson(const QByteArray& json);
    static QByteArray resultToJson(const Result& result);
    // None for anything but a result of that operation's form.
    static std::optional<Result> resultFromJson(const QByteArray& json, Operation operation);
};

}
