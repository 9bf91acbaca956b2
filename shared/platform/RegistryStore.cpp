#include "shared/platform/RegistryStore.h"

#include "shared/constants/Constants.h"
#include "shared/platform/MachineRegistry.h"
#include "shared/platform/StatePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <QVector>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

const QString RegistryStore::currentUserRoot = QStringLiteral("HKEY_CURRENT_USER");
const QString RegistryStore::localMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString RegistryStore::classesRoot = QStringLiteral("HKEY_CLASSES_ROOT");
const QString RegistryStore::defaultValueName = QStringLiteral("(Default)");

namespace {

const QString softwareKey = QStringLiteral("SOFTWARE");
const QString classesKey = QStringLiteral("Classes");
const QString iniSuffix = QStringLiteral(".ini");
// QSettings takes the same lock file around its own writes.
const QString lockSuffix = QStringLiteral(".lock");
constexpr int lockTimeoutMs = 30000;
// A lock file that nobody holds (its writer died, perhaps before it wrote its process id into it) is taken over
// once it is this old. A living writer keeps its lock whatever its age: it also holds a file lock on the lock
// file, which the takeover needs.
constexpr int lockStaleMs = 3000;

// The entries the store keeps beside the values; encoded value names never take these forms.
const QString keyEntry = QStringLiteral("%Key");
const QString typeEntryPrefix = QStringLiteral("%Type:");
const QString ownerEntry = QStringLiteral("%Owner");

// The types that QSettings stores as text (or as a list of texts) and reads back as such.
const QVector<int> typesStoredAsText = { QMetaType::Bool,
    QMetaType::Int,
    QMetaType::UInt,
    QMetaType::LongLong,
    QMetaType::ULongLong,
    QMetaType::Double,
    QMetaType::QStringList };

// Value names may hold anything; QSettings keys cannot hold "/" or "\\", so those (and "%", to stay reversible)
// are written as "%2F", "%5C" and "%25".
struct NameEscape
{
    QChar character;
    QString code;
};
const NameEscape separatorEscapes[] = {
    { QLatin1Char('%'), QStringLiteral("%25") },
    { QLatin1Char('/'), QStringLiteral("%2F") },
    { QLatin1Char('\\'), QStringLiteral("%5C") },
};
// A value named like the stored name of the default value starts with this instead.
const NameEscape defaultNameEscape = { QLatin1Char('('), QStringLiteral("%28") };

QString encodeName(const QString& name)
{
    if (name.isEmpty())
        return RegistryStore::defaultValueName;
    QString encoded = name;
    for (const NameEscape& escape : separatorEscapes)
        encoded.replace(escape.character, escape.code);
    if (encoded == RegistryStore::defaultValueName)
        encoded.replace(0, 1, defaultNameEscape.code);
    return encoded;
}

QString decodeName(const QString& key)
{
    if (key == RegistryStore::defaultValueName)
        return QString();
    QString decoded;
    decoded.reserve(key.size());
    for (int i = 0; i < key.size(); ++i) {
        const QStringRef code = key.midRef(i, defaultNameEscape.code.size());
        const auto escape = std::find_if(std::begin(separatorEscapes),
            std::end(separatorEscapes),
            [&](const NameEscape& each) { return each.code == code; });
        if (escape != std::end(separatorEscapes)) {
            decoded += escape->character;
            i += code.size() - 1;
        } else if (code == defaultNameEscape.code) {
            decoded += defaultNameEscape.character;
            i += code.size() - 1;
        } else {
            decoded += key.at(i);
        }
    }
    return decoded;
}

bool isHiddenEntry(const QString& name)
{
    return name == keyEntry || name == ownerEntry || name.startsWith(typeEntryPrefix);
}

QString joinKey(const QString& group, const QString& name)
{
    return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

QString parentGroup(const QString& group)
{
    const int slash = group.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : group.left(slash);
}

// A value's key and the key of its type entry.
struct ValueKeys
{
    ValueKeys(const QString& group, const QString& name)
        : value(joinKey(group, encodeName(name)))
        , type(joinKey(group, typeEntryPrefix + encodeName(name)))
    {
    }
    QString value;
    QString type;
};

// The stored value as the store wrote it: QSettings returns a number, flag or list as text.
QVariant typedValue(const QVariant& stored, const QString& typeName)
{
    const int type = QMetaType::type(typeName.toLatin1().constData());
    if (!typesStoredAsText.contains(type))
        return stored;
    if (type == QMetaType::QStringList) {
        // QSettings stores an empty list as an invalid value and a list of one as its only text.
        if (!stored.isValid())
            return QStringList();
        const bool texts = stored.userType() == QMetaType::QString || stored.userType() == QMetaType::QStringList;
        return texts ? QVariant(stored.toStringList()) : stored;
    }
    // A module's QSettings may have replaced the number by a text that is none: then the text stands.
    QVariant converted = stored;
    if (!converted.convert(type) || converted.toString() != stored.toString())
        return stored;
    return converted;
}

void writeValue(QSettings& settings, const ValueKeys& keys, const QVariant& value)
{
    settings.setValue(keys.value, value);
    if (typesStoredAsText.contains(value.userType()))
        settings.setValue(keys.type, QString::fromLatin1(value.typeName()));
    else
        settings.remove(keys.type);
}

std::unique_ptr<QSettings> openSettings(const QString& fileName)
{
    return std::make_unique<QSettings>(fileName, QSettings::IniFormat);
}

bool readable(const QSettings& settings)
{
    return settings.status() == QSettings::NoError;
}

// Every entry of the group, keys relative to it.
QStringList entriesOf(QSettings& settings, const QString& group)
{
    settings.beginGroup(group);
    const QStringList keys = settings.allKeys();
    settings.endGroup();
    return keys;
}

bool groupExists(QSettings& settings, const QString& group)
{
    return group.isEmpty() || !entriesOf(settings, group).isEmpty();
}

// A key holds the key entry only while it has nothing else; a value below it makes the entries on the way
// unnecessary.
void dropKeyEntries(QSettings& settings, const QString& group)
{
    for (QString each = group;; each = parentGroup(each)) {
        settings.remove(joinKey(each, keyEntry));
        if (each.isEmpty())
            break;
    }
}

void keepKey(QSettings& settings, const QString& group)
{
    if (!groupExists(settings, group))
        settings.setValue(joinKey(group, keyEntry), QString());
}

// QSettings::remove also removes the group of the same name; here a value and a sub-key of one name are two
// different things.
void removeValue(QSettings& settings, const QString& key)
{
    const QStringList below = entriesOf(settings, key);
    QVariantList kept;
    for (const QString& entry : below)
        kept << settings.value(joinKey(key, entry));
    settings.remove(key);
    for (int i = 0; i < below.size(); ++i)
        settings.setValue(joinKey(key, below.at(i)), kept.at(i));
}

void removeGroup(QSettings& settings, const QString& group)
{
    const bool valueOfSameName = settings.contains(group);
    const QVariant value = settings.value(group);
    settings.remove(group);
    if (valueOfSameName)
        settings.setValue(group, value);
}

RegistryStore::Status statusOfLock(const QLockFile& lock)
{
    return lock.error() == QLockFile::PermissionError ? RegistryStore::AccessDenied : RegistryStore::WriteFault;
}

// Makes sure that a write of the file can go ahead: its folder and the file are writable, and its lock file is not
// one that a dead writer left. QSettings keeps a change that it failed to write and writes it later, long after
// the caller learnt that it failed: so nothing is changed before this.
RegistryStore::Status awaitWritable(const QString& fileName)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
        return RegistryStore::AccessDenied;
    const QFileInfo file(fileName);
    if (file.exists() && !file.isWritable())
        return RegistryStore::AccessDenied;
    // QSettings waits for a living writer and takes over the lock of a dead one at once; but a writer that died
    // before it wrote its process id into the lock file leaves one that QSettings waits for half a minute. Such a
    // file is taken over here after a few seconds (taking a lock costs a write to the disk, so only then).
    QLockFile lock(fileName + lockSuffix);
    qint64 pid = 0;
    QString host;
    QString application;
    if (!QFileInfo::exists(fileName + lockSuffix) || lock.getLockInfo(&pid, &host, &application))
        return RegistryStore::Success;
    lock.setStaleLockTime(lockStaleMs);
    return lock.tryLock(lockTimeoutMs) ? RegistryStore::Success : statusOfLock(lock);
}

// A change of one file, made on a QSettings of it and written by its sync.
RegistryStore::Status changeFile(
    const QString& fileName, const std::function<RegistryStore::Status(QSettings&)>& change)
{
    const RegistryStore::Status writable = awaitWritable(fileName);
    if (writable != RegistryStore::Success)
        return writable;
    const auto settings = openSettings(fileName);
    if (!readable(*settings))
        return RegistryStore::ReadFault;
    const RegistryStore::Status changed = change(*settings);
    if (changed != RegistryStore::Success)
        return changed;
    settings->sync();
    switch (settings->status()) {
    case QSettings::NoError:
        return RegistryStore::Success;
    case QSettings::FormatError:
        return RegistryStore::ReadFault;
    case QSettings::AccessError:
        break;
    }
    return RegistryStore::WriteFault;
}

RegistryStore::Status removeFile(const QString& fileName)
{
    QLockFile lock(fileName + lockSuffix);
    lock.setStaleLockTime(lockStaleMs);
    if (!lock.tryLock(lockTimeoutMs))
        return statusOfLock(lock);
    if (!QFile::exists(fileName))
        return RegistryStore::Success;
    return QFile::remove(fileName) ? RegistryStore::Success : RegistryStore::AccessDenied;
}

// The organisations whose files the machine's side kept before it was a database: the publisher's, the uninstall
// entries' and the classes'. Other programs' files in the same folder stay theirs.
QStringList earlierOrganizations()
{
    return { Constants::organizationName,
        Constants::uninstallRegistryPathLocalMachine.split(QLatin1Char('\\')).value(2),
        classesKey };
}

// The keys of one file of the earlier machine store, below the key the file holds.
void readEarlierFile(
    const QString& fileName, const QString& fileKey, QVector<MachineRegistry::EarlierKey>* keys, QStringList* files)
{
    if (!QFileInfo(fileName).isFile())
        return;
    const auto settings = openSettings(fileName);
    if (!readable(*settings))
        return;
    files->append(fileName);
    QMap<QString, MachineRegistry::EarlierKey> groups;
    const auto keyOf = [&](const QString& group) -> MachineRegistry::EarlierKey& {
        MachineRegistry::EarlierKey& key = groups[group];
        key.path = group.isEmpty()
            ? fileKey
            : fileKey + QLatin1Char('\\') + QString(group).replace(QLatin1Char('/'), QLatin1Char('\\'));
        return key;
    };
    keyOf(QString());
    for (const QString& entry : settings->allKeys()) {
        const QString group = parentGroup(entry);
        const QString name = entry.mid(group.isEmpty() ? 0 : group.size() + 1);
        MachineRegistry::EarlierKey& key = keyOf(group);
        if (name == ownerEntry) {
            bool ok = false;
            const uint owner = settings->value(entry).toString().toUInt(&ok);
            if (ok)
                key.owner = owner;
        } else if (!isHiddenEntry(name)) {
            const QString typeName = settings->value(joinKey(group, typeEntryPrefix + name)).toString();
            key.values.append({ decodeName(name), typedValue(settings->value(entry), typeName) });
        }
    }
    for (const MachineRegistry::EarlierKey& key : qAsConst(groups))
        keys->append(key);
}

QVector<MachineRegistry::EarlierKey> readEarlierStore(QStringList* files)
{
    QVector<MachineRegistry::EarlierKey> keys;
    const QDir folder(StatePaths::systemConfigDir());
    for (const QString& organization : earlierOrganizations()) {
        const QString organizationKey = softwareKey + QLatin1Char('\\') + organization;
        readEarlierFile(folder.filePath(organization + iniSuffix), organizationKey, &keys, files);
        const QDir applications(folder.filePath(organization));
        for (const QString& name : applications.entryList({ QLatin1Char('*') + iniSuffix }, QDir::Files, QDir::Name)) {
            readEarlierFile(applications.filePath(name),
                organizationKey + QLatin1Char('\\') + QFileInfo(name).completeBaseName(),
                &keys,
                files);
        }
    }
    return keys;
}

MachineRegistry machine()
{
    return MachineRegistry(readEarlierStore);
}

bool isMachine(const RegistryStore::Location& location)
{
    return location.isValid() && location.scope == QSettings::SystemScope;
}

// The key of the machine's database: SOFTWARE, the organisation, the application and the group's keys.
QString machineKey(const RegistryStore::Location& location)
{
    QString key = softwareKey + QLatin1Char('\\') + location.organization;
    if (!location.isOrganization())
        key += QLatin1Char('\\') + location.application;
    if (!location.group.isEmpty())
        key += QLatin1Char('\\') + QString(location.group).replace(QLatin1Char('/'), QLatin1Char('\\'));
    return key;
}

// A copy between the machine's database and a user's files (or within the database), through the keys and
// values themselves: the whole source is read before anything is written, so a destination inside the source is
// no loop.
RegistryStore::Status copyThroughKeys(
    const RegistryStore& store, const QString& sourcePath, const QString& destinationPath)
{
    if (!store.keyExists(sourcePath))
        return RegistryStore::NotFound;
    struct Key
    {
        QString relative;
        QVector<QPair<QString, QVariant>> values;
    };
    QVector<Key> tree;
    const std::function<void(const QString&)> collect = [&](const QString& relative) {
        const QString path = relative.isEmpty() ? sourcePath : sourcePath + QLatin1Char('\\') + relative;
        Key key { relative, {} };
        for (const QString& name : store.valueNames(path))
            key.values.append({ name, store.value(path, name) });
        tree.append(key);
        for (const QString& child : store.childKeys(path))
            collect(relative.isEmpty() ? child : relative + QLatin1Char('\\') + child);
    };
    collect(QString());
    for (const Key& key : qAsConst(tree)) {
        const QString path
            = key.relative.isEmpty() ? destinationPath : destinationPath + QLatin1Char('\\') + key.relative;
        RegistryStore::Status status = store.createKey(path);
        for (auto value = key.values.cbegin(); value != key.values.cend() && status == RegistryStore::Success; ++value)
            status = store.setValue(path, value->first, value->second);
        if (status != RegistryStore::Success)
            return status;
    }
    return RegistryStore::Success;
}
}

RegistryStore::RegistryStore()
    : RegistryStore(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
{
}

RegistryStore::RegistryStore(const QString& userConfigDir)
    : m_userConfigDir(QDir::cleanPath(userConfigDir))
{
    applySettingsPaths();
}

void RegistryStore::applySettingsPaths()
{
    static std::once_flag applied;
    std::call_once(applied,
        [] { QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, StatePaths::systemConfigDir()); });
}

QString RegistryStore::settingsKeyOfValueName(const QString& name)
{
    return encodeName(name);
}

QString RegistryStore::valueNameOfSettingsKey(const QString& key)
{
    return decodeName(key);
}

bool RegistryStore::isStoreEntry(const QString& key)
{
    return isHiddenEntry(key);
}

QString RegistryStore::scopeFolder(QSettings::Scope scope) const
{
    return scope == QSettings::UserScope ? m_userConfigDir : StatePaths::systemConfigDir();
}

QString RegistryStore::organizationFile(QSettings::Scope scope, const QString& organization) const
{
    return scopeFolder(scope) + QLatin1Char('/') + organization + iniSuffix;
}

QString RegistryStore::applicationFile(
    QSettings::Scope scope, const QString& organization, const QString& application) const
{
    return scopeFolder(scope) + QLatin1Char('/') + organization + QLatin1Char('/') + application + iniSuffix;
}

RegistryStore::Location RegistryStore::locate(const QString& keyPath) const
{
    QString path = keyPath;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    Location location;
    if (parts.isEmpty())
        return location;
    const QString root = parts.takeFirst();
    if (root == classesRoot) {
        location.scope = QSettings::SystemScope;
        parts = QStringList { softwareKey, classesKey } + parts;
    } else if (root == localMachineRoot) {
        location.scope = QSettings::SystemScope;
    } else if (root != currentUserRoot) {
        return location;
    }
    if (parts.size() < 2 || parts.at(0).compare(softwareKey, Qt::CaseInsensitive) != 0)
        return location;
    // The organisation and application name files and folders: they must stay names, never walk elsewhere. No
    // key takes the name of a hidden entry.
    const auto isName = [](const QString& part) {
        return part != QLatin1String(".") && part != QLatin1String("..") && !isHiddenEntry(part);
    };
    if (!std::all_of(parts.cbegin() + 1, parts.cend(), isName))
        return location;
    location.organization = parts.at(1);
    if (parts.size() == 2) {
        location.fileName = location.scope == QSettings::SystemScope
            ? MachineRegistry::fileName()
            : organizationFile(location.scope, location.organization);
        return location;
    }
    location.application = parts.at(2);
    location.group = parts.mid(3).join(QLatin1Char('/'));
    location.fileName = location.scope == QSettings::SystemScope
        ? MachineRegistry::fileName()
        : applicationFile(location.scope, location.organization, location.application);
    return location;
}

QStringList RegistryStore::applicationFiles(const Location& location) const
{
    const QDir folder(scopeFolder(location.scope) + QLatin1Char('/') + location.organization);
    QStringList files;
    for (const QString& name : folder.entryList({ QLatin1Char('*') + iniSuffix }, QDir::Files, QDir::Name))
        files << folder.filePath(name);
    return files;
}

RegistryStore::Status RegistryStore::setValue(const QString& keyPath, const QString& name, const QVariant& value) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().setValue(machineKey(location), name, value);
    if (!location.isValid())
        return InvalidKey;
    return changeFile(location.fileName, [&](QSettings& settings) {
        writeValue(settings, ValueKeys(location.group, name), value);
        dropKeyEntries(settings, location.group);
        return Success;
    });
}

QVariant RegistryStore::value(const QString& keyPath, const QString& name, const QVariant& defaultValue) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().value(machineKey(location), name).value_or(defaultValue);
    if (!location.isValid())
        return defaultValue;
    const auto settings = openSettings(location.fileName);
    const ValueKeys keys(location.group, name);
    if (!readable(*settings) || !settings->contains(keys.value))
        return defaultValue;
    return typedValue(settings->value(keys.value), settings->value(keys.type).toString());
}

bool RegistryStore::contains(const QString& keyPath, const QString& name) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().value(machineKey(location), name).has_value();
    if (!location.isValid())
        return false;
    const auto settings = openSettings(location.fileName);
    return readable(*settings) && settings->contains(ValueKeys(location.group, name).value);
}

bool RegistryStore::keyExists(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (!location.isValid()) {
        // The root and SOFTWARE keys always exist.
        QString path = keyPath;
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        const bool knownRoot = !parts.isEmpty()
            && (parts.at(0) == currentUserRoot || parts.at(0) == localMachineRoot || parts.at(0) == classesRoot);
        return knownRoot
            && (parts.size() == 1
                || (parts.size() == 2 && parts.at(1).compare(softwareKey, Qt::CaseInsensitive) == 0
                    && parts.at(0) != classesRoot));
    }
    if (isMachine(location))
        return machine().keyExists(machineKey(location));
    if (location.isOrganization())
        return QFileInfo::exists(location.fileName)
            || QFileInfo(scopeFolder(location.scope) + QLatin1Char('/') + location.organization).isDir();
    if (!QFileInfo::exists(location.fileName))
        return false;
    const auto settings = openSettings(location.fileName);
    return readable(*settings) && groupExists(*settings, location.group);
}

RegistryStore::Status RegistryStore::createKey(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().createKeys({ machineKey(location) });
    if (!location.isValid())
        return keyExists(keyPath) ? Success : InvalidKey;
    if (location.isOrganization()) {
        const QString folder = scopeFolder(location.scope) + QLatin1Char('/') + location.organization;
        return QDir().mkpath(folder) ? Success : AccessDenied;
    }
    if (keyExists(keyPath))
        return Success;
    return changeFile(location.fileName, [&](QSettings& settings) {
        // An application's key is its file, which the key entry brings into being.
        if (location.group.isEmpty() || !groupExists(settings, location.group))
            settings.setValue(joinKey(location.group, keyEntry), QString());
        return Success;
    });
}

RegistryStore::Status RegistryStore::deleteValue(const QString& keyPath, const QString& name) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().deleteValue(machineKey(location), name);
    if (!location.isValid())
        return InvalidKey;
    if (!contains(keyPath, name))
        return NotFound;
    const ValueKeys keys(location.group, name);
    return changeFile(location.fileName, [&](QSettings& settings) {
        if (!settings.contains(keys.value))
            return NotFound;
        removeValue(settings, keys.value);
        settings.remove(keys.type);
        // The key stays, even when this was its last value.
        keepKey(settings, location.group);
        return Success;
    });
}

RegistryStore::Status RegistryStore::deleteKey(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().deleteKey(machineKey(location));
    if (!location.isValid())
        return InvalidKey;
    if (!keyExists(keyPath))
        return NotFound;

    if (location.isOrganization()) {
        QStringList files = applicationFiles(location);
        files.prepend(location.fileName);
        for (const QString& fileName : qAsConst(files)) {
            const Status removed = removeFile(fileName);
            if (removed != Success)
                return removed;
        }
        // Lock files of other writers may still be there for a moment; the folder then stays, empty of keys.
        QDir(scopeFolder(location.scope)).rmdir(location.organization);
        return Success;
    }
    if (location.group.isEmpty())
        return removeFile(location.fileName);

    return changeFile(location.fileName, [&](QSettings& settings) {
        if (!groupExists(settings, location.group))
            return NotFound;
        removeGroup(settings, location.group);
        // The parent key stays, even when this was all it held.
        keepKey(settings, parentGroup(location.group));
        return Success;
    });
}

bool RegistryStore::readTree(const Location& location, Entries* tree) const
{
    const auto readFile = [tree](const QString& fileName, const QString& group, const QString& prefix) {
        if (!QFileInfo::exists(fileName))
            return true;
        const auto settings = openSettings(fileName);
        if (!readable(*settings))
            return false;
        settings->beginGroup(group);
        const QStringList keys = settings->allKeys();
        for (const QString& key : keys)
            tree->insert(prefix + key, settings->value(key));
        // An application's file without entries is an empty key of the organisation.
        if (keys.isEmpty() && !prefix.isEmpty())
            tree->insert(prefix + keyEntry, QString());
        return true;
    };
    if (!readFile(location.fileName, location.group, QString()))
        return false;
    if (!location.isOrganization())
        return true;
    // An organisation's sub-keys include its applications' files.
    for (const QString& fileName : applicationFiles(location)) {
        if (!readFile(fileName, QString(), QFileInfo(fileName).completeBaseName() + QLatin1Char('/')))
            return false;
    }
    return true;
}

RegistryStore::Status RegistryStore::writeTree(const QString& keyPath, const Entries& tree) const
{
    const Status created = createKey(keyPath);
    if (created != Success)
        return created;
    // The changes by the file they go to, keys within the file. A value goes with its type entry, or removes the
    // one that a former value of its name left.
    struct FileChanges
    {
        Entries written;
        QStringList removed;
        QSet<QString> valueGroups;
    };
    QMap<QString, FileChanges> files;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const QString relativeGroup = parentGroup(it.key());
        const QString name = it.key().mid(relativeGroup.isEmpty() ? 0 : relativeGroup.size() + 1);
        // Type entries go with their values; an owner is recorded by the service alone, never copied.
        if (name.startsWith(typeEntryPrefix) || name == ownerEntry)
            continue;
        QString path = keyPath;
        if (!relativeGroup.isEmpty())
            path += QLatin1Char('\\') + QString(relativeGroup).replace(QLatin1Char('/'), QLatin1Char('\\'));
        const Location location = locate(path);
        if (!location.isValid())
            return InvalidKey;
        FileChanges& changes = files[location.fileName];
        changes.written.insert(joinKey(location.group, name), it.value());
        if (name == keyEntry)
            continue;
        changes.valueGroups.insert(location.group);
        const QString typeEntry = joinKey(relativeGroup, typeEntryPrefix + name);
        const QString typeKey = joinKey(location.group, typeEntryPrefix + name);
        if (tree.contains(typeEntry))
            changes.written.insert(typeKey, tree.value(typeEntry));
        else
            changes.removed << typeKey;
    }
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const Status written = changeFile(file.key(), [&](QSettings& settings) {
            for (auto entry = file->written.cbegin(); entry != file->written.cend(); ++entry)
                settings.setValue(entry.key(), entry.value());
            for (const QString& key : file->removed)
                settings.remove(key);
            for (const QString& group : file->valueGroups)
                dropKeyEntries(settings, group);
            return Success;
        });
        if (written != Success)
            return written;
    }
    return Success;
}

RegistryStore::Status RegistryStore::copyKey(const QString& sourcePath, const QString& destinationPath) const
{
    const Location source = locate(sourcePath);
    const Location destination = locate(destinationPath);
    if (!source.isValid() || !destination.isValid())
        return InvalidKey;
    if (isMachine(source) || isMachine(destination))
        return copyThroughKeys(*this, sourcePath, destinationPath);
    if (!keyExists(sourcePath))
        return NotFound;
    // The whole source is read before anything is written, so a destination inside the source is no loop.
    Entries tree;
    if (!readTree(source, &tree))
        return ReadFault;
    return writeTree(destinationPath, tree);
}

QStringList RegistryStore::childKeys(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().childKeys(machineKey(location));
    if (!location.isValid())
        return QStringList();
    QSet<QString> children;
    if (QFileInfo::exists(location.fileName)) {
        const auto settings = openSettings(location.fileName);
        if (!readable(*settings))
            return QStringList();
        settings->beginGroup(location.group);
        for (const QString& child : settings->childGroups())
            children.insert(child);
    }
    // An organisation's sub-keys include its applications' files.
    if (location.isOrganization()) {
        for (const QString& fileName : applicationFiles(location))
            children.insert(QFileInfo(fileName).completeBaseName());
    }
    QStringList sorted = children.values();
    sorted.sort();
    return sorted;
}

QStringList RegistryStore::valueNames(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().valueNames(machineKey(location));
    if (!location.isValid() || !QFileInfo::exists(location.fileName))
        return QStringList();
    const auto settings = openSettings(location.fileName);
    if (!readable(*settings))
        return QStringList();
    settings->beginGroup(location.group);
    QStringList names;
    for (const QString& key : settings->childKeys()) {
        if (!isHiddenEntry(key))
            names << decodeName(key);
    }
    names.sort();
    return names;
}

std::optional<uint> RegistryStore::keyOwner(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().keyOwner(machineKey(location));
    if (!location.isValid() || !QFileInfo::exists(location.fileName))
        return std::nullopt;
    const auto settings = openSettings(location.fileName);
    const QString key = joinKey(location.group, ownerEntry);
    if (!readable(*settings) || !settings->contains(key))
        return std::nullopt;
    bool ok = false;
    const uint owner = settings->value(key).toString().toUInt(&ok);
    return ok ? std::optional<uint>(owner) : std::nullopt;
}

RegistryStore::Status RegistryStore::createOwnedKey(const QString& keyPath, uint owner) const
{
    return createOwnedKeys({ keyPath }, owner);
}

RegistryStore::Status RegistryStore::createOwnedKeys(const QStringList& keyPaths, uint owner) const
{
    QStringList machineKeys;
    QStringList organizationKeys;
    for (const QString& keyPath : keyPaths) {
        const Location location = locate(keyPath);
        if (!isMachine(location))
            continue;
        if (location.isOrganization())
            return InvalidKey;
        machineKeys << machineKey(location);
        organizationKeys << softwareKey + QLatin1Char('\\') + location.organization;
    }
    if (!machineKeys.isEmpty()) {
        if (machineKeys.size() != keyPaths.size())
            return InvalidKey;
        // As an organisation's files were nobody's, its key is nobody's.
        const Status status = machine().createKeys(organizationKeys);
        return status == Success ? machine().createKeys(machineKeys, owner) : status;
    }
    // Per file: its application key (the group "") and each group on the way to each key, outermost first.
    QMap<QString, QStringList> files;
    for (const QString& keyPath : keyPaths) {
        const Location location = locate(keyPath);
        if (!location.isValid() || location.isOrganization())
            return InvalidKey;
        QStringList& groups = files[location.fileName];
        if (groups.isEmpty())
            groups << QString();
        const QStringList parts = location.group.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (int i = 1; i <= parts.size(); ++i)
            groups << parts.mid(0, i).join(QLatin1Char('/'));
    }
    const QString ownerText = QString::number(owner);
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const bool fileExists = QFileInfo::exists(file.key());
        const Status status = changeFile(file.key(), [&](QSettings& settings) {
            for (const QString& group : file.value()) {
                const bool exists = group.isEmpty() ? fileExists : groupExists(settings, group);
                if (!exists)
                    settings.setValue(joinKey(group, ownerEntry), ownerText);
            }
            for (const QString& group : file.value())
                dropKeyEntries(settings, group);
            return Success;
        });
        if (status != Success)
            return status;
    }
    return Success;
}

RegistryStore::Status RegistryStore::disownKey(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().disownKey(machineKey(location));
    if (!location.isValid() || location.isOrganization())
        return InvalidKey;
    if (!keyExists(keyPath))
        return NotFound;
    return changeFile(location.fileName, [&](QSettings& settings) {
        settings.remove(joinKey(location.group, ownerEntry));
        keepKey(settings, location.group);
        return Success;
    });
}

qint64 RegistryStore::valueSize(const QString& name, const QVariant& value)
{
    const qint64 content = value.userType() == QMetaType::QByteArray ? value.toByteArray().size()
        : value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char('\n')).toUtf8().size()
                                                     : value.toString().toUtf8().size();
    return name.toUtf8().size() + content;
}

RegistryStore::Usage RegistryStore::machineUsage(uint owner) const
{
    return machine().usage(owner);
}

RegistryStore::Usage RegistryStore::usage(const QString& keyPath, uint owner) const
{
    Usage usage;
    const Location location = locate(keyPath);
    if (isMachine(location))
        return machine().usage(machineKey(location), owner);
    if (!location.isValid() || location.isOrganization() || !QFileInfo::exists(location.fileName))
        return usage;
    const auto settings = openSettings(location.fileName);
    if (!readable(*settings))
        return usage;
    settings->beginGroup(location.group);
    const QStringList keys = settings->allKeys();
    const QString ownerText = QString::number(owner);
    QSet<QString> owned;
    for (const QString& key : keys) {
        const QString group = parentGroup(key);
        if (key.mid(group.isEmpty() ? 0 : group.size() + 1) == ownerEntry
            && settings->value(key).toString() == ownerText)
            owned.insert(group);
    }
    usage.keys = owned.size();
    for (const QString& key : keys) {
        const QString group = parentGroup(key);
        const QString name = key.mid(group.isEmpty() ? 0 : group.size() + 1);
        if (owned.contains(group) && !isHiddenEntry(name))
            usage.bytes += valueSize(decodeName(name), settings->value(key));
    }
    return usage;
}
