#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace SettingsIniFile {
struct Content;
}

// The registry of the programs: keys and values under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT, kept in the INI files that QSettings uses, so that a module's own QSettings sees exactly
// what the store wrote and the other way round:
//
//   HKEY_CURRENT_USER\SOFTWARE\A\B\rest   ->  QSettings(IniFormat, UserScope, "A", "B"), group "rest"
//   HKEY_LOCAL_MACHINE\SOFTWARE\A\B\rest  ->  QSettings(IniFormat, SystemScope, "A", "B"), group "rest"
//   HKEY_CLASSES_ROOT\rest                ->  HKEY_LOCAL_MACHINE\SOFTWARE\Classes\rest
//   ...\SOFTWARE\A (no B)                 ->  the organisation's own file, QSettings(IniFormat, scope, "A"); its
//                                             sub-keys are its groups and the files of its applications
//
// Key paths take "\" or "/" as separators; "SOFTWARE" may be written in any letter case (as the registry
// allows), every other part is compared exactly. The user side lies in the user's configuration folder
// (XDG_CONFIG_HOME), the machine side below StatePaths::systemConfigDir().
//
// Values keep their types: text (QString), numbers (int, uint, qlonglong, qulonglong), binary (QByteArray),
// text lists (QStringList) and whatever else a QVariant holds. The empty value name is the key's default
// value. Every change is a read-modify-write of one file under the same lock file QSettings takes
// ("<file>.lock"), and the file is replaced atomically, so concurrent writers in several processes lose no
// update and a killed writer leaves the previous file. The store keeps no cache: it reads the files each time.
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

private:
    class LockedFile;

    QString organizationFile(QSettings::Scope scope, const QString& organization) const;
    QString applicationFile(QSettings::Scope scope, const QString& organization, const QString& application) const;
    QString scopeFolder(QSettings::Scope scope) const;
    QStringList applicationFiles(const Location& location) const;
    // A key with everything below it, keys relative to it.
    bool readTree(const Location& location, SettingsIniFile::Content* tree) const;
    Status writeTree(const QString& keyPath, const SettingsIniFile::Content& tree) const;

    QString m_userConfigDir;
};
