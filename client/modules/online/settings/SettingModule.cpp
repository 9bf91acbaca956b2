/*
 * Keeps the client's settings in a registry-like store, with separate routes for the two scopes.
 * Changes in the user scope go straight to RegistryStore and those in the system scope to the
 * launcher service; reads in the user scope go through a ModuleSettings made for the call, those
 * in the system scope through the store. Reads by scope and group first ask isOthersRecord(),
 * which hides machine records that belong to another ordinary user. The named getters and setters
 * only fix scope, group, key and default on top of value() and write(), and a change signal
 * follows only a change that succeeded. The module itself holds just the environment name and an
 * installation id it had to make.
 */
#include "client/modules/online/settings/SettingModule.h"

#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "client/modules/online/settings/AutostartEntry.h"
#include "shared/commandLine/CommandLineParameter.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "shared/utils/IOExceptions.h"
#include "shared/utils/StringHelpers.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <unistd.h>

namespace {

const QString migrationCompletedKey = QStringLiteral("MigrationCompletedOnce");
const QString closeBehaviorKey = QStringLiteral("ActionOnClose");
const QString sentToTrayNotificationKey = QStringLiteral("ShownSentToTrayNotification");
const QString notificationsEnabledKey = QStringLiteral("NotificationsEnabled");
const QString rememberWindowPositionKey = QStringLiteral("RememberWindowPosition");
const QString& installationIdKey = Constants::installationIdValueName;
const QString hardwareIdKey = QStringLiteral("HardwareId");
const QString frontendVersionKey = QStringLiteral("FrontendVersion");
const QString firstMigrationStartedTimeKey = QStringLiteral("FirstMigrationStartedTime");
const QString favoriteGamesKey = QStringLiteral("FavoriteGames");
const QString maximumDownloadSpeedKey = QStringLiteral("MaximumDownloadSpeed");
const QString displayVersionKey = QStringLiteral("DisplayVersion");
const QString unknownClientVersion = QStringLiteral("0.0.0");

const QString& mainAppPath = Constants::mainAppRegistryKeyName;
const QString windowsPath = QStringLiteral("Windows");
const QString frontendPath = QStringLiteral("FrontEndSettings");
const QString gamesPathPattern = QStringLiteral("Metadata/%ENV%");
const QString environmentPlaceholder = QStringLiteral("%ENV%");
const QString externalsPath = QStringLiteral("Metadata/Externals");
const QString productionEnvironment = QStringLiteral("Production");

const QChar registrySeparator = QLatin1Char('\\');
const QChar settingsSeparator = QLatin1Char('/');
const QChar listSeparator = QLatin1Char('\n');

// getRegistryPath() puts the application name directly behind this root, so the root has to end
// with a separator.
QString rootOf(QSettings::Scope scope)
{
    return scope == QSettings::SystemScope ? Constants::companyRegistryPathLocalMachine
                                           : Constants::companyRegistryPathCurrentUser;
}

// A registry path split at its last separator, either "\" or "/": the key and the value (or sub-key) name.
struct PathParts
{
    explicit PathParts(const QString& path)
    {
        // lastIndexOf() gives -1 for a missing separator: "Name" then yields an empty key and the
        // name "Name". "A\B/C" yields "A\B" and "C", and "A\" yields "A" with an empty name.
        const int separator = std::max(path.lastIndexOf(registrySeparator), path.lastIndexOf(settingsSeparator));
        key = path.left(std::max(separator, 0));
        name = path.mid(separator + 1);
    }
    QString key;
    QString name;
};

// The launcher service keeps numbers as text, and JSON carries them as doubles: they go as their exact text, so
// that every digit comes back.
QVariant serviceContent(const QVariant& value)
{
    // A whole number such as 9007199254740993 has no exact double, so it would change on its way
    // through JSON. The shortest form of a double is the shortest text that reads back as the same
    // number, so 0.1 goes as "0.1". Flags, texts and lists pass unchanged.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value;
    }
}

// The stored value in the type of the default, where the text that the service stored stands for it.
QVariant inTypeOf(const QVariant& stored, const QVariant& defaultValue)
{
    if (!stored.isValid())
        return defaultValue;
    const int wanted = defaultValue.userType();
    // Without a default there is no wanted type, so the caller gets the value just as it is
    // stored.
    if (!defaultValue.isValid() || stored.userType() == wanted)
        return stored;
    // The text "a\nb" becomes the list a, b. Empty parts are skipped, so an empty text gives an
    // empty list instead of one with an empty entry.
    if (stored.userType() == QMetaType::QString && wanted == QMetaType::QStringList)
        return stored.toString().split(listSeparator, Qt::SkipEmptyParts);
    // convert() changes the variant it is called on even when it fails, so it works on a copy.
    // "1048576" with a qint64 default comes back as the number, while a text that is no number
    // comes back as the stored text.
    QVariant converted = stored;
    return converted.convert(wanted) ? converted : stored;
}

// Throws an InternalError, the one type that removeGroup() catches, so a failed status of the
// store ends in the log there as well.
[[noreturn]] void failStore(const QString& action, const QString& path, RegistryStore::Status status)
{
    throw Exceptions::InternalError(
        QStringLiteral("Could not %1 %2 (status %3)").arg(action, path).arg(int(status)), nullptr, ZK_SITE);
}

}

// The read view of one scope and group: a QSettings of the client's key that has entered the group, as a
// module's own QSettings sees the store's files (their fall-back from the user's to the machine's files
// included). Made for one call.
class SettingModule::ModuleSettings : public QSettings
{
public:
    ModuleSettings(QSettings::Scope scope, const QString& groupPath)
        : QSettings(QSettings::IniFormat, scope, Constants::organizationName, Constants::applicationName)
    {
        if (!groupPath.isEmpty())
            beginGroup(groupPath);
    }

    // Enters a sub-key, whose parts "\" or "/" separate.
    void enter(const QString& name)
    {
        // QSettings separates groups with "/" only, hence the replacement; it runs on a copy
        // because replace() works in place.
        if (!name.isEmpty())
            beginGroup(QString(name).replace(registrySeparator, settingsSeparator));
    }

    // The key below the group under which the store keeps it; its last part names a value.
    static QString settingsKey(const QString& key)
    {
        // Only the last part is translated as a value name; the parts before it are group names.
        // "a\b\Version" gives "a/b/" followed by the store's form of "Version". Without a
        // separator slash is -1, so the prefix is empty and the whole key is the name.
        QString path = key;
        path.replace(registrySeparator, settingsSeparator);
        const int slash = path.lastIndexOf(settingsSeparator);
        return path.left(slash + 1) + RegistryStore::settingsKeyOfValueName(path.mid(slash + 1));
    }

    QStringList valueNames() const
    {
        QStringList names;
        // The store's own entries are left out, otherwise removeGroupIfEmpty() would take a key
        // that holds nothing else for a filled one.
        for (const QString& key : childKeys()) {
            if (!RegistryStore::isStoreEntry(key))
                names << RegistryStore::valueNameOfSettingsKey(key);
        }
        return names;
    }
};

SettingModule::SettingModule(QObject* parent)
    : ISettingModule(parent)
    , m_environmentName(productionEnvironment)
{
    // Runs before this module can make a ModuleSettings, because a QSettings settles which files
    // it uses when it is constructed.
    RegistryStore::applySettingsPaths();
}

SettingModule::~SettingModule() = default;

// Takes effect with the next call, since getGroupPath() builds the path of Games each time. Values
// stored under the previous environment stay where they are.
void SettingModule::setEnvironmentName(const QString& name)
{
    m_environmentName = name;
}

QString SettingModule::getGroupPath(Group group) const
{
    // Basic and MainApp are the same number, so the one label covers both; a second would be a
    // duplicate case. A number outside the enum also ends at the main path.
    switch (group) {
    case None:
        return QString();
    case Windows:
        return windowsPath;
    case Frontend:
        return frontendPath;
    case Games:
        // With the environment "Production" this gives "Metadata/Production".
        return QString(gamesPathPattern).replace(environmentPlaceholder, m_environmentName);
    case Externals:
        return externalsPath;
    case MainApp:
        break;
    }
    return mainAppPath;
}

// Builds the full path that the store and the service take: root, application name, group path and
// key. An empty key leaves a separator at the end, as when installationId() or externalGamePaths()
// names the group itself.
QString SettingModule::getRegistryPath(QSettings::Scope scope, Group group, const QString& key) const
{
    const QString groupPath = getGroupPath(group);
    const QString groupPart = groupPath.isEmpty() ? key : groupPath + registrySeparator + key;
    // One arg() call fills in all three texts, so a "%1" inside a key is kept as text and not
    // replaced in turn.
    return QStringLiteral("%1%2\\%3").arg(rootOf(scope), Constants::applicationName, groupPart);
}

IClientServiceModule* SettingModule::clientService() const
{
    return getModuleRegistry()->getModule<IClientServiceModule>();
}

// Every setter that stores a value comes through here. An Exception is logged and turned into
// false, so a setter can skip its signal and its caller needs no handler. In the system scope true
// means that the service call did not throw.
bool SettingModule::write(QSettings::Scope scope, Group group, const QString& key, const QVariant& value)
{
    const QString path = getRegistryPath(scope, group, key);
    try {
        if (scope == QSettings::SystemScope) {
            // Only the service gets numbers as text; the user's store below takes the QVariant
            // with its own type.
            clientService()->writeRegistryKey(path, serviceContent(value));
        } else {
            // The store wants the key and the value name apart, whereas the service takes the path
            // whole.
            const PathParts parts(path);
            const RegistryStore::Status status = RegistryStore().setValue(parts.key, parts.name, value);
            if (status != RegistryStore::Success)
                failStore(QStringLiteral("write"), path, status);
        }
        return true;
    } catch (const Exception& error) {
        LOG_ERROR("Could not save setting: %1", error.message());
    }
    return false;
}

void SettingModule::setValue(QSettings::Scope scope, Group group, const QString& key, const QVariant& value)
{
    // The result is dropped, so a caller learns of a failure only from the log.
    write(scope, group, key, value);
}

void SettingModule::removeValue(QSettings::Scope scope, Group group, const QString& key)
{
    const QString path = getRegistryPath(scope, group, key);
    try {
        if (scope == QSettings::SystemScope) {
            clientService()->deleteRegistryValue(path);
        } else {
            const PathParts parts(path);
            const RegistryStore::Status status = RegistryStore().deleteValue(parts.key, parts.name);
            // A value that is not there counts as deleted, so removing twice is no error.
            if (status != RegistryStore::Success && status != RegistryStore::NotFound)
                failStore(QStringLiteral("delete"), path, status);
        }
    } catch (const Exception& error) {
        LOG_ERROR("Could not delete setting: %1", error.message());
    }
}

// Takes the whole path as a key, so unlike removeValue() it does not split off a last part as a
// value name.
void SettingModule::removeGroup(QSettings::Scope scope, Group group, const QString& name)
{
    const QString path = getRegistryPath(scope, group, name);
    try {
        if (scope == QSettings::SystemScope) {
            clientService()->deleteRegistryKey(path);
        } else {
            const RegistryStore::Status status = RegistryStore().deleteKey(path);
            if (status != RegistryStore::Success && status != RegistryStore::NotFound)
                failStore(QStringLiteral("delete the key"), path, status);
        }
    } catch (const Exceptions::InternalError& error) {
        LOG_ERROR(QStringLiteral("Could not delete setting key: ") + error.message());
    }
}

void SettingModule::removeGroupIfEmpty(QSettings::Scope scope, Group group, const QString& name)
{
    // Both lists are needed: childKeys() names the values and childGroups() the sub-keys, and
    // either alone would let a key with content be deleted.
    if (childKeys(scope, group, name).isEmpty() && childGroups(scope, group, name).isEmpty())
        removeGroup(scope, group, name);
}

QVariant SettingModule::valueAt(const QString& registryPath, const QString& groupName, const QString& key)
{
    const RegistryStore store;
    // The name is looked up in the list of sub-keys because contains() compares letter case
    // exactly.
    if (!store.childKeys(registryPath).contains(groupName))
        return QVariant();
    // The key may have parts of its own: group "G" with key "a\b" reads the value "b" of the
    // sub-key "G\a".
    const PathParts parts(groupName + registrySeparator + key);
    return store.value(registryPath + registrySeparator + parts.key, parts.name);
}

// Reads the machine's value directly from the store, for the system scope and as the last resort
// of value() in the user scope. The test with contains() comes first so that the default stands in
// only for a value that does not exist, not for one that is stored empty.
QVariant SettingModule::machineValue(Group group, const QString& key, const QVariant& defaultValue) const
{
    const PathParts parts(getRegistryPath(QSettings::SystemScope, group, key));
    const RegistryStore store;
    if (!store.contains(parts.key, parts.name))
        return defaultValue;
    return inTypeOf(store.value(parts.key, parts.name), defaultValue);
}

// Tells whether a machine-wide record below Games or Externals belongs to a user other than root
// and the one running the client. The readers treat such a record as absent: they return the
// default, false or an empty list.
bool SettingModule::isOthersRecord(QSettings::Scope scope, Group group, const QString& key) const
{
    if (scope != QSettings::SystemScope || (group != Games && group != Externals))
        return false;
    // The first part of the key decides for everything below it: "id\sub\Version" is judged by the
    // owner of "id". An empty key names the group itself and is never another's record, which is
    // why childGroups() tests the children one by one.
    const QString first = QString(key).replace(settingsSeparator, registrySeparator).section(registrySeparator, 0, 0);
    if (first.isEmpty())
        return false;
    const std::optional<uint> owner = RegistryStore().keyOwner(getRegistryPath(scope, group, first));
    // A record without a known owner is not hidden. For a client running as user 1001, a key owned
    // by 1000 is another's, while keys owned by 0 or 1001 are not.
    return owner && *owner != 0 && *owner != uint(::geteuid());
}

// Tries the owner check, the scope's own source and then the default, in that order. Both routes
// end in inTypeOf(), so the type of the default also shapes the result.
QVariant SettingModule::value(QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue)
{
    if (isOthersRecord(scope, group, key))
        return defaultValue;
    if (scope == QSettings::SystemScope)
        return machineValue(group, key, defaultValue);
    const ModuleSettings settings(scope, getGroupPath(group));
    const QString settingsKey = ModuleSettings::settingsKey(key);
    // As a module's own QSettings does, the machine's value stands in for a missing one of the user's.
    if (!settings.contains(settingsKey))
        return machineValue(group, key, defaultValue);
    return inTypeOf(settings.value(settingsKey), defaultValue);
}

QVariant SettingModule::valueWithoutFallback(
    QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue)
{
    if (isOthersRecord(scope, group, key))
        return defaultValue;
    if (scope == QSettings::SystemScope)
        return machineValue(group, key, defaultValue);
    ModuleSettings settings(scope, getGroupPath(group));
    // Has to come before contains() and value(), which would otherwise both look into the
    // machine's files as well.
    settings.setFallbacksEnabled(false);
    const QString settingsKey = ModuleSettings::settingsKey(key);
    if (!settings.contains(settingsKey))
        return defaultValue;
    return inTypeOf(settings.value(settingsKey), defaultValue);
}

bool SettingModule::contains(QSettings::Scope scope, Group group, const QString& key)
{
    if (isOthersRecord(scope, group, key))
        return false;
    if (scope == QSettings::SystemScope) {
        const PathParts parts(getRegistryPath(scope, group, key));
        return RegistryStore().contains(parts.key, parts.name);
    }
    // For a key that the user's view lacks, the call repeats for the system scope. That second
    // pass runs the owner check too, which lets everything through in the user scope.
    return ModuleSettings(scope, getGroupPath(group)).contains(ModuleSettings::settingsKey(key))
        || contains(QSettings::SystemScope, group, key);
}

QStringList SettingModule::childGroupsAt(const QString& registryPath)
{
    const RegistryStore store;
    // An unknown key gives an empty list without asking the store for its children.
    return store.keyExists(registryPath) ? store.childKeys(registryPath) : QStringList();
}

QStringList SettingModule::childGroups(QSettings::Scope scope, Group group, const QString& name)
{
    if (isOthersRecord(scope, group, name))
        return QStringList();
    QStringList groups;
    if (scope == QSettings::SystemScope) {
        groups = RegistryStore().childKeys(getRegistryPath(scope, group, name));
    } else {
        ModuleSettings settings(scope, getGroupPath(group));
        settings.enter(name);
        groups = settings.childGroups();
    }
    // With a name, the check at the top has already judged the whole record. Without one, the list
    // holds the records themselves, so each child is tested and those of other users are dropped.
    if (name.isEmpty())
        groups.erase(std::remove_if(groups.begin(),
                         groups.end(),
                         [&](const QString& child) { return isOthersRecord(scope, group, child); }),
            groups.end());
    return groups;
}

QStringList SettingModule::childKeys(QSettings::Scope scope, Group group, const QString& name)
{
    if (isOthersRecord(scope, group, name))
        return QStringList();
    if (scope == QSettings::SystemScope)
        return RegistryStore().valueNames(getRegistryPath(scope, group, name));
    // Fallbacks stay on here, so the names from the machine's files are listed together with the
    // user's.
    ModuleSettings settings(scope, getGroupPath(group));
    settings.enter(name);
    return settings.valueNames();
}

void SettingModule::setMigrationHasBeenCompletedAtLeastOnce(bool completed)
{
    if (write(QSettings::UserScope, MainApp, migrationCompletedKey, completed))
        emit migrationHasBeenCompletedAtLeastOnceChanged();
}

bool SettingModule::migrationHasBeenCompletedAtLeastOnce()
{
    return value(QSettings::UserScope, MainApp, migrationCompletedKey, false).toBool();
}

ISettingModule::CloseBehavior SettingModule::closeBehavior()
{
    const int stored = value(QSettings::UserScope, MainApp, closeBehaviorKey, int(Tray)).toInt();
    // Any stored number other than Quit reads as Tray, so a 2 or a 7 in the store cannot leave
    // this method as an invalid behaviour.
    return stored == Quit ? Quit : Tray;
}

void SettingModule::setCloseBehavior(CloseBehavior behavior)
{
    // An enum variable can hold other numbers, and MaxCloseBehavior is only a count: these are
    // refused before anything is stored or signalled.
    if (behavior != Tray && behavior != Quit) {
        LOG_ERROR("Unknown CloseBehavior value: %1", int(behavior));
        return;
    }
    if (write(QSettings::UserScope, MainApp, closeBehaviorKey, int(behavior)))
        emit closeBehaviourChanged();
}

void SettingModule::setSentToTrayNotificationShown()
{
    // The flag is only ever set; no method of this module resets it.
    write(QSettings::UserScope, MainApp, sentToTrayNotificationKey, true);
}

bool SettingModule::wasSentToTrayNotificationShown()
{
    return value(QSettings::UserScope, MainApp, sentToTrayNotificationKey, false).toBool();
}

void SettingModule::setNotificationsEnabled(bool enabled)
{
    write(QSettings::UserScope, MainApp, notificationsEnabledKey, enabled);
}

bool SettingModule::areNotificationsEnabled()
{
    // The default is true, so notifications are on until the user's choice is stored.
    return value(QSettings::UserScope, MainApp, notificationsEnabledKey, true).toBool();
}

void SettingModule::setRememberWindowPosition(bool remember)
{
    write(QSettings::UserScope, MainApp, rememberWindowPositionKey, remember);
}

bool SettingModule::shouldRememberWindowPosition()
{
    return value(QSettings::UserScope, MainApp, rememberWindowPositionKey, true).toBool();
}

// Returns the first id it finds: the machine's, the machine's again after a call to the service,
// the user's stored one, and last one made here.
QString SettingModule::installationId()
{
    // The machine's id is the launcher service's: it makes the id at its first request, so a client that finds
    // none asks the service something and reads again.
    QString machineId = value(QSettings::SystemScope, MainApp, installationIdKey).toString();
    if (machineId.isEmpty()) {
        try {
            // The answer is not used; the call matters only because it makes the service handle a
            // request before the second read.
            clientService()->doesRegistryKeyExist(getRegistryPath(QSettings::SystemScope, MainApp, QString()));
        } catch (const Exception& error) {
            LOG_WARN("The launcher service did not answer: %1", error.message());
        }
        machineId = value(QSettings::SystemScope, MainApp, installationIdKey).toString();
    }
    if (!machineId.isEmpty())
        return machineId;
    // Without the service, an id of this user's own, kept so that the next start uses it until the machine's
    // can be read.
    const QString userId = value(QSettings::UserScope, MainApp, installationIdKey).toString();
    if (!userId.isEmpty())
        return userId;
    // The member is set before the write, whose result is ignored. If the id cannot be stored,
    // later calls find nothing in the store but still return the same id from the member.
    if (m_madeInstallationId.isEmpty()) {
        m_madeInstallationId = StringHelpers::createUuidString();
        write(QSettings::UserScope, MainApp, installationIdKey, m_madeInstallationId);
    }
    return m_madeInstallationId;
}

// The hardware id this user's client saw last: it salts what this user's client stored, so it is the user's
// own. An id that root's client stored for the machine stands until the user's client stores its own.
void SettingModule::setHardwareId(const QByteArray& hardwareId)
{
    write(QSettings::UserScope, MainApp, hardwareIdKey, hardwareId);
}

QByteArray SettingModule::hardwareId()
{
    // The QByteArray default makes inTypeOf() turn an id that was stored as text back into bytes.
    return value(QSettings::UserScope, MainApp, hardwareIdKey, QByteArray()).toByteArray();
}

QString SettingModule::installedClientVersion()
{
    // The version stands in the machine's uninstall record, outside the client's own key, so the
    // path is built here and not by getRegistryPath().
    const QString version
        = RegistryStore()
              .value(RegistryStore::localMachineRoot + registrySeparator + Constants::clientUninstallRegistryPath,
                  displayVersionKey)
              .toString();
    return version.isEmpty() ? unknownClientVersion : version;
}

void SettingModule::setFrontendVersion(const QString& version)
{
    // The version is kept for the whole machine, so this write needs the service; without it the
    // old version stays and the failure is logged.
    write(QSettings::SystemScope, MainApp, frontendVersionKey, version);
}

QString SettingModule::frontendVersion()
{
    return value(QSettings::SystemScope, MainApp, frontendVersionKey).toString();
}

void SettingModule::setFirstMigrationStartedTime(const QString& time)
{
    // The time is stored as the text it comes in; its form is not checked.
    if (write(QSettings::UserScope, MainApp, firstMigrationStartedTimeKey, time))
        emit firstMigrationStartedTimeChanged();
}

QString SettingModule::firstMigrationStartedTime()
{
    return value(QSettings::UserScope, MainApp, firstMigrationStartedTimeKey).toString();
}

void SettingModule::setFavoriteGames(const QStringList& games)
{
    if (write(QSettings::UserScope, MainApp, favoriteGamesKey, games))
        emit favoriteGamesChanged();
}

QStringList SettingModule::favoriteGames()
{
    QStringList games = value(QSettings::UserScope, MainApp, favoriteGamesKey, QStringList()).toStringList();
    // inTypeOf() skips empty entries only when it splits a text. A value stored as a list comes
    // back as it is, so empty entries are removed here for both cases.
    games.removeAll(QString());
    return games;
}

// The sub-key's name is the whole record: no value is written into it, and externalGamePaths()
// reads the names back as the sub-keys of the group.
void SettingModule::addExternalGamePath(const QString& entry)
{
    // A path that ends with a separator names the key itself: the service creates the sub-key of that name.
    write(QSettings::SystemScope, Externals, entry + registrySeparator, QVariant());
}

QStringList SettingModule::externalGamePaths()
{
    // The empty name asks for the group's direct sub-keys, so childGroups() leaves out the records
    // that other users own.
    return childGroups(QSettings::SystemScope, Externals, QString());
}

void SettingModule::setMaximumDownloadSpeedInBytesPerSecond(qint64 bytesPerSecond)
{
    if (write(QSettings::UserScope, MainApp, maximumDownloadSpeedKey, bytesPerSecond))
        emit maximumDownloadSpeedInBytesPerSecondChanged();
}

qint64 SettingModule::maximumDownloadSpeedInBytesPerSecond()
{
    // Gives 0 when nothing is stored. The default is a qint64, so a speed that was stored as text
    // is converted to the full 64-bit range.
    return value(QSettings::UserScope, MainApp, maximumDownloadSpeedKey, qint64(0)).toLongLong();
}

// Turning the start on looks for the program first and writes the entry only when it is found, so
// the exception for a missing program leaves an existing entry as it was.
void SettingModule::setStartWithOSEnabled(bool enabled)
{
    if (enabled) {
        const QString folder = QCoreApplication::applicationDirPath();
        // With a folder given, findExecutable() searches only there and not in PATH, and it
        // accepts only a file that can be executed.
        const QString program = QStandardPaths::findExecutable(Constants::clientExecutableFileName, { folder });
        // An entry that starts nothing would only fail at every login.
        if (program.isEmpty()) {
            throw Exceptions::IO::File::Missing(QStringLiteral("The client program is not in its folder."),
                this,
                ZK_SITE,
                folder + QLatin1Char('/') + Constants::clientExecutableFileName);
        }
        AutostartEntry::write(
            program, { QStringLiteral("--") + CommandLineParameter::toString(CommandLineParameter::HiddenStart) });
    } else {
        AutostartEntry::remove();
    }
    // Reached only when the entry was written or removed without an exception. It is emitted even
    // if the state was the same before.
    emit startWithOSEnabledChanged();
}

bool SettingModule::isStartWithOSEnabled()
{
    // The file is read on each call, so an entry switched off in the desktop's settings shows
    // here, though no signal announces it.
    return AutostartEntry::isEnabled();
}

#include "moc_SettingModule.cpp"
