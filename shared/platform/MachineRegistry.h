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
// database in write-ahead-log mode, a row per key (its path below the root, its parent and the user it belongs to)
// and a row per value (its key, name, type, size and the owner of its key). A change writes only its own rows, in
// one transaction, whatever else the machine keeps; readers are never blocked by a writer. What each user owns
// (keys and bytes of values) is kept as a running total beside the rows, so that bounding it costs nothing.
//
// Root's processes write the database; everyone reads it. It is readable by every user, as the registry's machine
// keys are: no key holds what one user may keep from another. Its log files stay when the last writer closes
// it, since a reader cannot make them in root's folder. A process that may write the folder and finds no database
// makes it from the earlier store (the INI files that QSettings kept): in a file of its own that takes the
// database's name only when complete, so a process killed on the way leaves the earlier store as it was and the
// next one starts again. Once the database is there, the earlier files are renamed out of QSettings' way.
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

    // The database of the machine (below StatePaths::systemConfigDir()).
    static QString fileName();
    // The suffix of an earlier file that was taken over.
    static const QString migratedSuffix;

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
