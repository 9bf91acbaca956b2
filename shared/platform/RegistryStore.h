#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The registry of the programs: keys and values under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT. The user's side is kept in the INI files that QSettings uses, so that a module's own
// QSettings sees exactly what the store wrote and the other way round:
//
//   HKEY_CURRENT_USER\SOFTWARE\A\B\rest   ->  QSettings(IniFormat, UserScope, "A", "B"), group "rest"
//   ...\SOFTWARE\A (no B)                 ->  the organisation's own file, QSettings(IniFormat, UserScope, "A"); its
//                                             sub-keys are its groups and the files of its applications
//
// The machine's side (HKEY_LOCAL_MACHINE\SOFTWARE\..., and HKEY_CLASSES_ROOT\rest as
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes\rest) is one database, MachineRegistry: every user's client reads it and
// the launcher service writes it for them, and there a change costs what it writes, not what the machine keeps.
// It takes over the INI files that the machine's side was kept in before, once.
//
// Key paths take "\" or "/" as separators; "SOFTWARE" may be written in any letter case (as the registry
// allows), every other part is compared exactly. The user side lies in the user's configuration folder
// (XDG_CONFIG_HOME), the machine side below StatePaths::systemConfigDir().
//
// On the user's side, QSettings reads and writes the files in its own INI format, and every change is QSettings'
// own: made under the lock file QSettings takes ("<file>.lock"), merged with what other writers stored meanwhile,
// and written by replacing the file atomically. Concurrent writers in several processes lose no update and a
// killed writer leaves the previous file. Like every QSettings, the store reads a file again only when its size or
// modification time changed. QSettings trusts what a file holds (a forged typed value can make it allocate without
// bound), so a process reads only files of its own user's and root's: the launcher service has a user's keys read
// and written by a process of that user's.
//
// Values keep their types: text (QString), numbers (int, uint, qlonglong, qulonglong, double), flags (bool),
// binary (QByteArray), text lists (QStringList). QSettings stores numbers, flags and lists as text, and a module's
// QSettings reads them so; the store keeps their type in an entry beside the value ("%Type:<name>") and reads them
// back typed. A key without values holds the entry "%Key", since a QSettings group exists only while it holds an
// entry. Readers of the store never see these entries, and no key may be named like them. The empty value name is
// the key's default value, stored under the name "(Default)".
//
// A machine's key may record the user it belongs to (createOwnedKey): the launcher service, which alone writes the
// machine's keys for users, records there who made a key, so that nobody else changes it. The owner is no value:
// readers never see it, a value name cannot produce it, and a copy never carries it along (a copy from a user's
// own file cannot forge one).
class RegistryStore
{
public:
    // Results of changes, numbered like the registry's own status codes.
    enum Status {
        Success = 0,
        NotFound = 2,
        AccessDenied = 5,
        InvalidKey = 6,
        WriteFault = 29,
        ReadFault = 30,
    };

    static const QString currentUserRoot;
    static const QString localMachineRoot;
    static const QString classesRoot;
    // The name under which a key's default value (the empty value name) is stored.
    static const QString defaultValueName;
    // What separates the names of a key's path.
    static constexpr QChar keySeparator = QLatin1Char('\\');

    // Where a key lives. Invalid (empty fileName) for a path the store cannot hold.
    struct Location
    {
        QSettings::Scope scope = QSettings::UserScope;
        QString organization;
        QString application;
        QString group;
        QString fileName;
        bool isValid() const { return !fileName.isEmpty(); }
        bool isOrganization() const { return application.isEmpty(); }
    };

    // The store of this process: the current user's configuration folder and the machine's.
    RegistryStore();
    // The store as seen by another user, whose configuration folder holds HKEY_CURRENT_USER.
    explicit RegistryStore(const QString& userConfigDir);

    // Points QSettings(IniFormat, SystemScope) of this process at the machine side of the store. The store
    // does it when the first one is made; programs call it at start, before their first QSettings.
    static void applySettingsPaths();

    // How a QSettings that reads the store's files sees a value name: the key it is stored under, and the value
    // name of such a key. The store's own entries there (isStoreEntry) are no values.
    static QString settingsKeyOfValueName(const QString& name);
    static QString valueNameOfSettingsKey(const QString& key);
    static bool isStoreEntry(const QString& key);

    Location locate(const QString& keyPath) const;

    Status setValue(const QString& keyPath, const QString& name, const QVariant& value) const;
    // The value, or the default when the key or value does not exist.
    QVariant value(const QString& keyPath, const QString& name, const QVariant& defaultValue = QVariant()) const;
    bool contains(const QString& keyPath, const QString& name) const;
    bool keyExists(const QString& keyPath) const;
    // Creates the key and every missing key on the way; Success also when it existed.
    Status createKey(const QString& keyPath) const;
    // Deletes the key with all its values and sub-keys. NotFound when it does not exist.
    Status deleteKey(const QString& keyPath) const;
    // NotFound when the key or the value does not exist.
    Status deleteValue(const QString& keyPath, const QString& name) const;
    // Copies the source key's values and sub-keys into the destination key (created when missing); values of
    // the same name are overwritten, other content of the destination stays.
    Status copyKey(const QString& sourcePath, const QString& destinationPath) const;
    // Names of the sub-keys and of the values of a key, sorted.
    QStringList childKeys(const QString& keyPath) const;
    QStringList valueNames(const QString& keyPath) const;

    // The user the key belongs to; none for a key that records no owner (or does not exist).
    std::optional<uint> keyOwner(const QString& keyPath) const;
    // Creates the key and every missing key on the way, like createKey, and records the user as the owner of
    // each key it creates; keys that exist keep their owner (or none).
    Status createOwnedKey(const QString& keyPath, uint owner) const;
    // The same for several keys, with one write of each file.
    Status createOwnedKeys(const QStringList& keyPaths, uint owner) const;
    // Removes the owner the key records, so that it is root's again. Success also when it recorded none.
    Status disownKey(const QString& keyPath) const;
    // What the user's keys at and below the key hold: the keys that record the user as their owner, and the
    // size of their values (names and contents, in UTF-8 for texts).
    struct Usage
    {
        int keys = 0;
        qint64 bytes = 0;
    };
    Usage usage(const QString& keyPath, uint owner) const;
    // The same for everything the user owns among the machine's keys; a running total, read at once.
    Usage machineUsage(uint owner) const;
    // The size a value takes in Usage::bytes.
    static qint64 valueSize(const QString& name, const QVariant& value);

private:
    // Entries of QSettings, keys relative to a registry key.
    using Entries = QMap<QString, QVariant>;

    QString organizationFile(QSettings::Scope scope, const QString& organization) const;
    QString applicationFile(QSettings::Scope scope, const QString& organization, const QString& application) const;
    QString scopeFolder(QSettings::Scope scope) const;
    QStringList applicationFiles(const Location& location) const;
    // Every entry of a key and of its sub-keys (hidden ones too).
    bool readTree(const Location& location, Entries* tree) const;
    Status writeTree(const QString& keyPath, const Entries& tree) const;

    QString m_userConfigDir;
};
