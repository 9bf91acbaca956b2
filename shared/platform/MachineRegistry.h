#pragma once

#include "shared/platform/RegistryStore.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>

// The machine's side of the registry store (HKEY_LOCAL_MACHINE, and HKEY_CLASSES_ROOT below it): one SQLite
// database, a row per key (its path below the root, its parent and the user it belongs to) and a row per value (its
// key, name, type, size and the owner of its key). A change writes only its own rows, in one transaction; what each
// user owns (keys and bytes of values) is kept as a running total beside the rows, so that bounding it costs
// nothing.
//
// Root's processes write the database; everyone reads it, as the registry's machine keys are read: no key holds
// what one user may keep from another. Writers and readers never share a file, so that no reader can hold up a
// writer (a lock that SQLite takes on a file a user can open, the user can take too, and keep):
//   - the writers work on the working database in write-ahead-log mode, in a folder that is theirs alone
//     (workingFileName()); its log files stay when the last writer closes it;
//   - readers read the published copy (fileName(), readable by everybody): a database without log that never
//     changes once it is in place, so they take no lock on it; each change puts a new copy in its place (a rename),
//     which readers open at their next access. The database counts its changes in its user version, so that a
//     copy never takes the place of a newer one. A change is visible to readers when it returns, or, on a thread
//     that publishes later (PublishLater), when that publishes.
// A process that may make and write the working folder and finds no working database makes it, in a file of its
// own that takes the database's name only when complete, so a process killed on the way leaves the earlier state
// as it was and the next one starts again: from the database that an earlier layout kept where the published copy
// lies now (every user could open its files), else from the earlier store (the INI files that QSettings kept),
// whose files are then renamed out of QSettings' way.
//
// Key paths are the components below the root joined by "\", "SOFTWARE" written so; RegistryStore::locate decides
// which paths are keys at all.
class MachineRegistry
{
public:
    using Status = RegistryStore::Status;
    using Usage = RegistryStore::Usage;

    // A key of the earlier store, to be taken over.
    struct EarlierKey
    {
        QString path;
        std::optional<uint> owner;
        QVector<QPair<QString, QVariant>> values;
    };
    // The keys of the earlier store; files: the files they came from, which are put aside once taken over.
    using EarlierStore = std::function<QVector<EarlierKey>(QStringList* files)>;

    // The published copy of the machine's database (below StatePaths::systemConfigDir()).
    static QString fileName();
    // The database the writers work on.
    static QString workingFileName();
    // The suffix of an earlier file that was taken over.
    static const QString migratedSuffix;

    // While one lives, the changes this thread makes are published together, when it ends or publish() is called:
    // each publication copies the whole database.
    class PublishLater
    {
    public:
        PublishLater();
        ~PublishLater();
        PublishLater(const PublishLater&) = delete;
        PublishLater& operator=(const PublishLater&) = delete;
        // Success when readers see every change this thread made so far.
        Status publish();
    };

    // earlier: reads the earlier store; called by a process that makes the database.
    explicit MachineRegistry(const EarlierStore& earlier);

    Status setValue(const QString& key, const QString& name, const QVariant& value) const;
    std::optional<QVariant> value(const QString& key, const QString& name) const;
    bool keyExists(const QString& key) const;
    // Creates the keys and every missing key on the way, in one transaction; the keys it creates record the owner.
    Status createKeys(const QStringList& keys, std::optional<uint> owner = std::nullopt) const;
    Status deleteKey(const QString& key) const;
    Status deleteValue(const QString& key, const QString& name) const;
    QStringList childKeys(const QString& key) const;
    QStringList valueNames(const QString& key) const;
    std::optional<uint> keyOwner(const QString& key) const;
    Status disownKey(const QString& key) const;
    // The owner's keys at and below the key, and their values' size.
    Usage usage(const QString& key, uint owner) const;
    // Everything the owner has in the machine's keys: the running total.
    Usage usage(uint owner) const;

private:
    EarlierStore m_earlier;
};
