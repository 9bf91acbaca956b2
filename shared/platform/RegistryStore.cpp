#include "shared/platform/RegistryStore.h"

#include "shared/platform/SettingsIniFile.h"
#include "shared/platform/StatePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

const QString RegistryStore::currentUserRoot = QStringLiteral("HKEY_CURRENT_USER");
const QString RegistryStore::localMachineRoot = QStringLiteral("HKEY_LOCAL_MACHINE");
const QString RegistryStore::classesRoot = QStringLiteral("HKEY_CLASSES_ROOT");
const QString RegistryStore::defaultValueName = QStringLiteral("(Default)");

namespace {

using Content = SettingsIniFile::Content;

const QString softwareKey = QStringLiteral("SOFTWARE");
const QString classesKey = QStringLiteral("Classes");
const QString iniSuffix = QStringLiteral(".ini");
// QSettings takes the same lock file around its own writes, so the two never interleave.
const QString lockSuffix = QStringLiteral(".lock");
constexpr int lockTimeoutMs = 30000;
// A lock file that nobody holds (its writer died, perhaps before it wrote its process id into it) is taken over
// once it is this old. A living writer keeps its lock whatever its age: it also holds a file lock on the lock
// file, which the takeover needs.
constexpr int lockStaleMs = 3000;

// Value names may hold anything; QSettings keys cannot hold "/" or "\", so those (and "%", to stay
// reversible) are written as "%2F", "%5C" and "%25".
QString encodeName(const QString& name)
{
    if (name.isEmpty())
        return RegistryStore::defaultValueName;
    QString encoded = name;
    encoded.replace(QLatin1Char('%'), QLatin1String("%25"));
    encoded.replace(QLatin1Char('/'), QLatin1String("%2F"));
    encoded.replace(QLatin1Char('\\'), QLatin1String("%5C"));
    return encoded;
}

QString decodeName(const QString& key)
{
    if (key == RegistryStore::defaultValueName)
        return QString();
    QString decoded;
    decoded.reserve(key.size());
    for (int i = 0; i < key.size(); ++i) {
        const QStringRef code = key.midRef(i, 3);
        if (code == QLatin1String("%25") || code == QLatin1String("%2F") || code == QLatin1String("%5C")) {
            decoded += code == QLatin1String("%25")
                ? QLatin1Char('%')
                : (code == QLatin1String("%2F") ? QLatin1Char('/') : QLatin1Char('\\'));
            i += 2;
        } else {
            decoded += key.at(i);
        }
    }
    return decoded;
}

QString joinKey(const QString& group, const QString& name)
{
    return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

QString prefixOf(const QString& group)
{
    return group.isEmpty() ? QString() : group + QLatin1Char('/');
}

bool readContent(const QString& fileName, Content* content, bool* exists)
{
    QFile file(fileName);
    *exists = file.exists();
    if (!*exists)
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    *content = SettingsIniFile::parse(data);
    return true;
}

bool groupExists(const Content& content, const QString& group)
{
    if (group.isEmpty())
        return true;
    const QString prefix = prefixOf(group);
    const auto below = content.values.lowerBound(prefix);
    if (below != content.values.end() && below.key().startsWith(prefix))
        return true;
    for (const QString& empty : content.emptyGroups) {
        if (empty == group || empty.startsWith(prefix))
            return true;
    }
    return false;
}

// The part of a file's content at and below a group, with keys relative to it.
Content subtree(const Content& content, const QString& group)
{
    if (group.isEmpty())
        return content;
    Content tree;
    const QString prefix = prefixOf(group);
    for (auto it = content.values.lowerBound(prefix); it != content.values.end() && it.key().startsWith(prefix); ++it)
        tree.values.insert(it.key().mid(prefix.size()), it.value());
    for (const QString& empty : content.emptyGroups) {
        if (empty.startsWith(prefix))
            tree.emptyGroups.insert(empty.mid(prefix.size()));
    }
    return tree;
}

// The modification time in the milliseconds that QSettings compares; -1 when the file is not there.
qint64 modificationMsecs(const QString& fileName)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(fileName).constData(), &status) != 0)
        return -1;
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

// A QSettings object re-reads its file only when the size or the modification time (in milliseconds) changed
// since it last read or wrote it; otherwise its next sync writes its old view back over ours. So a replaced file
// always gets a later millisecond than the one it replaced, even when both writes fell into the same one.
void advanceModificationTime(const QString& fileName, qint64 previousMsecs)
{
    if (previousMsecs < 0 || modificationMsecs(fileName) > previousMsecs)
        return;
    const qint64 msecs = previousMsecs + 1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(msecs / 1000);
    times[1].tv_nsec = long(msecs % 1000) * 1000000;
    ::utimensat(AT_FDCWD, QFile::encodeName(fileName).constData(), times, 0);
}

RegistryStore::Status statusOfLock(const QLockFile& lock)
{
    return lock.error() == QLockFile::PermissionError ? RegistryStore::AccessDenied : RegistryStore::WriteFault;
}

}

// One settings file, locked for a read-modify-write from open() until destruction.
class RegistryStore::LockedFile
{
public:
    explicit LockedFile(const QString& fileName)
        : m_fileName(fileName)
        , m_lock(fileName + lockSuffix)
    {
        m_lock.setStaleLockTime(lockStaleMs);
    }

    Status open()
    {
        if (!QDir().mkpath(QFileInfo(m_fileName).absolutePath()))
            return AccessDenied;
        if (!m_lock.tryLock(lockTimeoutMs))
            return statusOfLock(m_lock);
        m_previousModification = modificationMsecs(m_fileName);
        return readContent(m_fileName, &content, &exists) ? Success : ReadFault;
    }

    Status save()
    {
        QSaveFile file(m_fileName);
        if (!file.open(QIODevice::WriteOnly))
            return QFileInfo(QFileInfo(m_fileName).absolutePath()).isWritable() ? WriteFault : AccessDenied;
        const QByteArray data = SettingsIniFile::serialize(content);
        if (file.write(data) != data.size())
            return WriteFault;
        if (!file.commit())
            return WriteFault;
        advanceModificationTime(m_fileName, m_previousModification);
        return Success;
    }

    Status remove()
    {
        if (!QFile::exists(m_fileName))
            return Success;
        return QFile::remove(m_fileName) ? Success : AccessDenied;
    }

    Content content;
    bool exists = false;

private:
    QString m_fileName;
    QLockFile m_lock;
    qint64 m_previousModification = -1;
};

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
    // The organisation and application name files and folders: they must stay names, never walk elsewhere.
    const auto isName = [](const QString& part) { return part != QLatin1String(".") && part != QLatin1String(".."); };
    location.organization = parts.at(1);
    if (!isName(location.organization))
        return location;
    if (parts.size() == 2) {
        location.fileName = organizationFile(location.scope, location.organization);
        return location;
    }
    location.application = parts.at(2);
    if (!isName(location.application))
        return location;
    location.group = parts.mid(3).join(QLatin1Char('/'));
    location.fileName = applicationFile(location.scope, location.organization, location.application);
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
    if (!location.isValid())
        return InvalidKey;
    LockedFile file(location.fileName);
    const Status opened = file.open();
    if (opened != Success)
        return opened;
    file.content.values.insert(joinKey(location.group, encodeName(name)), value);
    return file.save();
}

QVariant RegistryStore::value(const QString& keyPath, const QString& name, const QVariant& defaultValue) const
{
    const Location location = locate(keyPath);
    Content content;
    bool exists = false;
    if (!location.isValid() || !readContent(location.fileName, &content, &exists))
        return defaultValue;
    return content.values.value(joinKey(location.group, encodeName(name)), defaultValue);
}

bool RegistryStore::contains(const QString& keyPath, const QString& name) const
{
    const Location location = locate(keyPath);
    Content content;
    bool exists = false;
    return location.isValid() && readContent(location.fileName, &content, &exists)
        && content.values.contains(joinKey(location.group, encodeName(name)));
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
    if (location.isOrganization())
        return QFileInfo::exists(location.fileName)
            || QFileInfo(scopeFolder(location.scope) + QLatin1Char('/') + location.organization).isDir();
    Content content;
    bool exists = false;
    return readContent(location.fileName, &content, &exists) && exists && groupExists(content, location.group);
}

RegistryStore::Status RegistryStore::createKey(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (!location.isValid())
        return keyExists(keyPath) ? Success : InvalidKey;
    if (location.isOrganization()) {
        const QString folder = scopeFolder(location.scope) + QLatin1Char('/') + location.organization;
        return QDir().mkpath(folder) ? Success : AccessDenied;
    }
    LockedFile file(location.fileName);
    const Status opened = file.open();
    if (opened != Success)
        return opened;
    if (file.exists && groupExists(file.content, location.group))
        return Success;
    if (!location.group.isEmpty())
        file.content.emptyGroups.insert(location.group);
    return file.save();
}

RegistryStore::Status RegistryStore::deleteValue(const QString& keyPath, const QString& name) const
{
    const Location location = locate(keyPath);
    if (!location.isValid())
        return InvalidKey;
    LockedFile file(location.fileName);
    const Status opened = file.open();
    if (opened != Success)
        return opened;
    if (!file.content.values.remove(joinKey(location.group, encodeName(name))))
        return NotFound;
    // The key stays, even when this was its last value.
    if (!location.group.isEmpty())
        file.content.emptyGroups.insert(location.group);
    return file.save();
}

RegistryStore::Status RegistryStore::deleteKey(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    if (!location.isValid())
        return InvalidKey;
    if (!keyExists(keyPath))
        return NotFound;

    if (location.isOrganization()) {
        QStringList files = applicationFiles(location);
        files.prepend(location.fileName);
        for (const QString& fileName : qAsConst(files)) {
            LockedFile file(fileName);
            Status status = file.open();
            if (status == Success)
                status = file.remove();
            if (status != Success)
                return status;
        }
        // Lock files of other writers may still be there for a moment; the folder then stays, empty of keys.
        QDir(scopeFolder(location.scope)).rmdir(location.organization);
        return Success;
    }

    LockedFile file(location.fileName);
    const Status opened = file.open();
    if (opened != Success)
        return opened;
    if (location.group.isEmpty())
        return file.remove();
    if (!groupExists(file.content, location.group))
        return NotFound;
    const QString prefix = prefixOf(location.group);
    for (auto it = file.content.values.lowerBound(prefix);
         it != file.content.values.end() && it.key().startsWith(prefix);)
        it = file.content.values.erase(it);
    for (auto it = file.content.emptyGroups.begin(); it != file.content.emptyGroups.end();) {
        if (*it == location.group || it->startsWith(prefix))
            it = file.content.emptyGroups.erase(it);
        else
            ++it;
    }
    // The parent key stays, even when this was all it held.
    const int slash = location.group.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        file.content.emptyGroups.insert(location.group.left(slash));
    return file.save();
}

bool RegistryStore::readTree(const Location& location, Content* tree) const
{
    Content& result = *tree;
    Content content;
    bool exists = false;
    if (!readContent(location.fileName, &content, &exists))
        return false;
    result = subtree(content, location.group);
    if (!location.isOrganization())
        return true;
    // An organisation's sub-keys include its applications' files.
    for (const QString& fileName : applicationFiles(location)) {
        Content application;
        if (!readContent(fileName, &application, &exists))
            return false;
        const QString name = QFileInfo(fileName).completeBaseName();
        result.emptyGroups.insert(name);
        for (auto it = application.values.cbegin(); it != application.values.cend(); ++it)
            result.values.insert(joinKey(name, it.key()), it.value());
        for (const QString& group : qAsConst(application.emptyGroups))
            result.emptyGroups.insert(joinKey(name, group));
    }
    return true;
}

RegistryStore::Status RegistryStore::writeTree(const QString& keyPath, const Content& content) const
{
    struct Changes
    {
        QMap<QString, QVariant> values;
        QSet<QString> groups;
    };
    QMap<QString, Changes> changes;
    const auto relativePath = [&](const QString& relativeGroup) {
        return relativeGroup.isEmpty() ? keyPath : keyPath + QLatin1Char('\\') + relativeGroup;
    };
    const auto addGroup = [&](const QString& relativeGroup) -> Status {
        const Location location = locate(relativePath(relativeGroup));
        if (!location.isValid())
            return InvalidKey;
        if (location.isOrganization()) {
            const Status created = createKey(relativePath(relativeGroup));
            if (created != Success)
                return created;
        } else {
            Changes& fileChanges = changes[location.fileName];
            if (!location.group.isEmpty())
                fileChanges.groups.insert(location.group);
        }
        return Success;
    };

    Status status = addGroup(QString());
    for (auto group = content.emptyGroups.cbegin(); status == Success && group != content.emptyGroups.cend(); ++group)
        status = addGroup(*group);
    for (auto it = content.values.cbegin(); status == Success && it != content.values.cend(); ++it) {
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString relativeGroup = slash < 0 ? QString() : it.key().left(slash);
        const Location location = locate(relativePath(relativeGroup));
        if (!location.isValid())
            return InvalidKey;
        changes[location.fileName].values.insert(joinKey(location.group, it.key().mid(slash + 1)), it.value());
    }
    if (status != Success)
        return status;

    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        LockedFile file(it.key());
        Status written = file.open();
        if (written != Success)
            return written;
        for (auto value = it->values.cbegin(); value != it->values.cend(); ++value)
            file.content.values.insert(value.key(), value.value());
        for (const QString& group : it->groups) {
            if (!groupExists(file.content, group))
                file.content.emptyGroups.insert(group);
        }
        written = file.save();
        if (written != Success)
            return written;
    }
    return Success;
}

RegistryStore::Status RegistryStore::copyKey(const QString& sourcePath, const QString& destinationPath) const
{
    const Location source = locate(sourcePath);
    if (!source.isValid() || !locate(destinationPath).isValid())
        return InvalidKey;
    if (!keyExists(sourcePath))
        return NotFound;
    // The whole source is read before anything is written, so a destination inside the source is no loop.
    Content tree;
    if (!readTree(source, &tree))
        return ReadFault;
    return writeTree(destinationPath, tree);
}

QStringList RegistryStore::childKeys(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    Content tree;
    if (!location.isValid() || !readTree(location, &tree))
        return QStringList();
    QSet<QString> children;
    for (auto it = tree.values.cbegin(); it != tree.values.cend(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash > 0)
            children.insert(it.key().left(slash));
    }
    for (const QString& group : qAsConst(tree.emptyGroups))
        children.insert(group.section(QLatin1Char('/'), 0, 0));
    QStringList sorted = children.values();
    sorted.sort();
    return sorted;
}

QStringList RegistryStore::valueNames(const QString& keyPath) const
{
    const Location location = locate(keyPath);
    Content content;
    bool exists = false;
    if (!location.isValid() || !readContent(location.fileName, &content, &exists))
        return QStringList();
    QStringList names;
    const Content tree = subtree(content, location.group);
    for (auto it = tree.values.cbegin(); it != tree.values.cend(); ++it) {
        if (!it.key().contains(QLatin1Char('/')))
            names << decodeName(it.key());
    }
    names.sort();
    return names;
}
