#pragma once

#include "client/modules/online/settings/ISettingModule.h"
#include "shared/logging/ObjectLogContext.h"

class IClientServiceModule;

// Reads the client's settings with QSettings on the registry store's files, writes the user's keys through the
// store and has the launcher service write the machine's. "Start with the operating system" is the client's
// entry in the user's autostart folder (AutostartEntry).
class SettingModule : public ISettingModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit SettingModule(QObject* parent = nullptr);
    ~SettingModule() override;

    // The path of a group under the client's key; the group Games's follows the environment.
    QString getGroupPath(Group group) const;
    // The full registry path of a key: the scope's root, the application's key, the group's path and the key.
    QString getRegistryPath(QSettings::Scope scope, Group group, const QString& key) const;

    QString environmentName() const { return m_environmentName; }

    void setValue(QSettings::Scope scope, Group group, const QString& key, const QVariant& value) override;
    void removeValue(QSettings::Scope scope, Group group, const QString& key) override;
    void removeGroup(QSettings::Scope scope, Group group, const QString& name) override;
    void removeGroupIfEmpty(QSettings::Scope scope, Group group, const QString& name) override;
    QVariant valueAt(const QString& registryPath, const QString& groupName, const QString& key) override;
    QVariant value(
        QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue = QVariant()) override;
    QVariant valueWithoutFallback(
        QSettings::Scope scope, Group group, const QString& key, const QVariant& defaultValue = QVariant()) override;
    bool contains(QSettings::Scope scope, Group group, const QString& key) override;
    QStringList childGroupsAt(const QString& registryPath) override;
    QStringList childGroups(QSettings::Scope scope, Group group, const QString& name) override;
    QStringList childKeys(QSettings::Scope scope, Group group, const QString& name) override;

    void setMigrationHasBeenCompletedAtLeastOnce(bool completed) override;
    bool migrationHasBeenCompletedAtLeastOnce() override;
    CloseBehavior closeBehavior() override;
    void setCloseBehavior(CloseBehavior behavior) override;
    void setSentToTrayNotificationShown() override;
    bool wasSentToTrayNotificationShown() override;
    void setNotificationsEnabled(bool enabled) override;
    bool areNotificationsEnabled() override;
    void setRememberWindowPosition(bool remember) override;
    bool shouldRememberWindowPosition() override;
    QString installationId() override;
    void setHardwareId(const QByteArray& hardwareId) override;
    QByteArray hardwareId() override;
    QString installedClientVersion() override;
    void setFrontendVersion(const QString& version) override;
    QString frontendVersion() override;
    void setFirstMigrationStartedTime(const QString& time) override;
    QString firstMigrationStartedTime() override;
    void setFavoriteGames(const QStringList& games) override;
    QStringList favoriteGames() override;
    void addExternalGamePath(const QString& entry) override;
    QStringList externalGamePaths() override;
    void setMaximumDownloadSpeedInBytesPerSecond(qint64 bytesPerSecond) override;
    qint64 maximumDownloadSpeedInBytesPerSecond() override;
    void setStartWithOSEnabled(bool enabled) override;
    bool isStartWithOSEnabled() override;

public slots:
    // The current environment's name ("Production", "Integration", ...). Production until told otherwise, as the
    // client works against it when no switch file chooses another.
    void setEnvironmentName(const QString& name);

private:
    class ModuleSettings;

    // Whether the key of the group (a game's settings or an installer's record, named by the key's first part)
    // lies in a machine-wide record of another user's: its values are no business of this user's client, which
    // reads it as absent. Records without owner are root's, and trusted.
    bool isOthersRecord(QSettings::Scope scope, Group group, const QString& key) const;
    // A value of the machine's keys, which the registry store's database keeps.
    QVariant machineValue(Group group, const QString& key, const QVariant& defaultValue) const;

    // Writes the value; false (logged) when that failed.
    bool write(QSettings::Scope scope, Group group, const QString& key, const QVariant& value);
    IClientServiceModule* clientService() const;

    QString m_environmentName;
    // An id made in this process while the machine's could not be read: later calls return it again.
    QString m_madeInstallationId;
};
