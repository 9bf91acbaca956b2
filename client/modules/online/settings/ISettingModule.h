#pragma once

#include "shared/module/Module.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

// The client's persistent settings: its own options, the installation's identity, installed versions, and the
// keyed settings that other modules keep in the groups of Group. They live in the registry under the client's
// key: HKEY_CURRENT_USER\SOFTWARE\Zerkanhq\<application> for the user scope and
// HKEY_LOCAL_MACHINE\SOFTWARE\Zerkanhq\<application> for the system scope.
//
// Reads open a fresh QSettings on the registry store for each call, so a read after a write that returned sees
// the new value. The client writes the user's keys itself; the machine's keys are written by the launcher service
// (IClientServiceModule), which has the rights to. The service keeps numbers, flags and lists of texts as text, so
// value() gives a value back in the type of its default: such a value comes back as it was written when the
// default has its type.
//
// Change signals follow a write that succeeded; a failed write is logged and changes nothing.
class ISettingModule : public Module
{
    Q_OBJECT
    Q_PROPERTY(bool migrationHasBeenCompletedAtLeastOnce READ migrationHasBeenCompletedAtLeastOnce WRITE
            setMigrationHasBeenCompletedAtLeastOnce NOTIFY migrationHasBeenCompletedAtLeastOnceChanged)
    Q_PROPERTY(CloseBehavior closeBehavior READ closeBehavior WRITE setCloseBehavior NOTIFY closeBehaviourChanged)
    Q_PROPERTY(QString firstMigrationStartedTime READ firstMigrationStartedTime WRITE setFirstMigrationStartedTime
            NOTIFY firstMigrationStartedTimeChanged)
    Q_PROPERTY(QString installationId READ installationId CONSTANT)
    Q_PROPERTY(QStringList favoriteGames READ favoriteGames WRITE setFavoriteGames NOTIFY favoriteGamesChanged)
    Q_PROPERTY(qint64 maximumDownloadSpeedInBytesPerSecond READ maximumDownloadSpeedInBytesPerSecond WRITE
            setMaximumDownloadSpeedInBytesPerSecond NOTIFY maximumDownloadSpeedInBytesPerSecondChanged)
    Q_PROPERTY(
        bool startWithOSEnabled READ isStartWithOSEnabled WRITE setStartWithOSEnabled NOTIFY startWithOSEnabledChanged)
public:
    enum CloseBehavior {
        Tray = 0,
        Quit = 1,
        // The number of behaviours, none itself.
        MaxCloseBehavior = 2,
    };
    Q_ENUM(CloseBehavior)

    enum Group {
        // The key lies directly under the client's key.
        None = 0,
        Basic = 1,
        MainApp = 1,
        Windows = 2,
        Frontend = 3,
        // Per-game settings; their path follows the current environment.
        Games = 4,
        // Records of installers that ran.
        Externals = 5,
    };
    Q_ENUM(Group)

    explicit ISettingModule(QObject* parent = nullptr);

    // Keys are paths below the group; "\" and "/" both separate their parts.
    virtual void setValue(QSettings::Scope scope, Group group, const QString& key, const QVariant& value) = 0;
    virtual void removeValue(QSettings::Scope scope, Group group, const QString& key) = 0;
    // Deletes the key with everything below it. Only Exceptions::InternalError is caught (and logged).
    virtual void removeGroup(QSettings::Scope scope, Group group, const QString& name) = 0;
    // removeGroup when the key holds neither values nor sub-keys.
    virtual void removeGroupIfEmpty(QSettings::Scope scope, Group group, const QString& name) = 0;
    // The value of the key in the sub-key groupName (exact letter case) of any registry key; invalid when either
    // does not exist.
    virtual QVariant valueAt(const QString& registryPath, const QString& groupName, const QString& key) = 0;
    virtual QVariant value(
        QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue = QVariant())
        = 0;
    // The value from the scope's own files only: in the user scope a value the machine's files hold does not
    // stand in for a missing one of the user's (as it does for value()).
    virtual QVariant valueWithoutFallback(
        QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue = QVariant())
        = 0;
    virtual bool contains(QSettings::Scope scope, Group group, const QString& key) = 0;
    // The sub-keys of any registry key; empty when it does not exist.
    virtual QStringList childGroupsAt(const QString& registryPath) = 0;
    virtual QStringList childGroups(QSettings::Scope scope, Group group, const QString& name) = 0;
    virtual QStringList childKeys(QSettings::Scope scope, Group group, const QString& name) = 0;

    virtual void setMigrationHasBeenCompletedAtLeastOnce(bool completed) = 0;
    virtual bool migrationHasBeenCompletedAtLeastOnce() = 0;
    virtual CloseBehavior closeBehavior() = 0;
    virtual void setCloseBehavior(CloseBehavior behavior) = 0;
    virtual void setSentToTrayNotificationShown() = 0;
    virtual bool wasSentToTrayNotificationShown() = 0;
    virtual void setNotificationsEnabled(bool enabled) = 0;
    virtual bool areNotificationsEnabled() = 0;
    virtual void setRememberWindowPosition(bool remember) = 0;
    virtual bool shouldRememberWindowPosition() = 0;
    // The machine's installation id, made and stored on first use; the same for the life of the process even
    // when it cannot be stored. A secret: it salts stored data and never goes into a log.
    virtual QString installationId() = 0;
    virtual void setHardwareId(const QByteArray& hardwareId) = 0;
    virtual QByteArray hardwareId() = 0;
    // The version of the installed client; "0.0.0" when none is recorded.
    virtual QString installedClientVersion() = 0;
    virtual void setFrontendVersion(const QString& version) = 0;
    virtual QString frontendVersion() = 0;
    virtual void setFirstMigrationStartedTime(const QString& time) = 0;
    virtual QString firstMigrationStartedTime() = 0;
    virtual void setFavoriteGames(const QStringList& games) = 0;
    virtual QStringList favoriteGames() = 0;
    // Records an installer that ran, as a sub-key of the group Externals.
    virtual void addExternalGamePath(const QString& entry) = 0;
    virtual QStringList externalGamePaths() = 0;
    virtual void setMaximumDownloadSpeedInBytesPerSecond(qint64 bytesPerSecond) = 0;
    virtual qint64 maximumDownloadSpeedInBytesPerSecond() = 0;
    // Whether the client starts, hidden, when the user logs in. Throws when the change cannot be made.
    virtual void setStartWithOSEnabled(bool enabled) = 0;
    virtual bool isStartWithOSEnabled() = 0;

signals:
    void migrationHasBeenCompletedAtLeastOnceChanged();
    void firstMigrationStartedTimeChanged();
    // For the page; this module never emits it.
    void enableRememberMeChanged();
    void closeBehaviourChanged();
    void favoriteGamesChanged();
    void maximumDownloadSpeedInBytesPerSecondChanged();
    void startWithOSEnabledChanged();
};
