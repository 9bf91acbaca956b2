/*
 * Declares the settings object as a set of Qt properties over the settings module. The module's
 * header is included in full, not forward declared, because its nested CloseBehavior enum is part
 * of the property and method types. Writable options have a setter and a notify signal; the
 * migration values have a notify signal but no setter, and the installation id has neither.
 */
#pragma once

#include "client/modules/online/settings/ISettingModule.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// The player's own options as the page reads and sets them ("settingsService"). The migration records are the
// machine's and only readable here; the module's keyed values in any scope stay out of the page's reach.
class SettingsFacade : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool migrationHasBeenCompletedAtLeastOnce READ migrationHasBeenCompletedAtLeastOnce NOTIFY
            migrationHasBeenCompletedAtLeastOnceChanged)
    Q_PROPERTY(ISettingModule::CloseBehavior closeBehavior READ closeBehavior WRITE setCloseBehavior NOTIFY
            closeBehaviourChanged)
    Q_PROPERTY(QString firstMigrationStartedTime READ firstMigrationStartedTime NOTIFY firstMigrationStartedTimeChanged)
    Q_PROPERTY(QString installationId READ installationId CONSTANT)
    Q_PROPERTY(QStringList favoriteGames READ favoriteGames WRITE setFavoriteGames NOTIFY favoriteGamesChanged)
    Q_PROPERTY(qint64 maximumDownloadSpeedInBytesPerSecond READ maximumDownloadSpeedInBytesPerSecond WRITE
            setMaximumDownloadSpeedInBytesPerSecond NOTIFY maximumDownloadSpeedInBytesPerSecondChanged)
    Q_PROPERTY(
        bool startWithOSEnabled READ isStartWithOSEnabled WRITE setStartWithOSEnabled NOTIFY startWithOSEnabledChanged)
public:
    SettingsFacade(ISettingModule* module, QObject* parent);

    bool migrationHasBeenCompletedAtLeastOnce();
    ISettingModule::CloseBehavior closeBehavior();
    void setCloseBehavior(ISettingModule::CloseBehavior behavior);
    QString firstMigrationStartedTime();
    QString installationId();
    QStringList favoriteGames();
    // Takes the whole list, not one game: to add a game, read the list, append to it and pass it
    // back, as GameApi does.
    void setFavoriteGames(const QStringList& games);
    qint64 maximumDownloadSpeedInBytesPerSecond();
    void setMaximumDownloadSpeedInBytesPerSecond(qint64 bytesPerSecond);
    bool isStartWithOSEnabled();
    void setStartWithOSEnabled(bool enabled);

signals:
    // Each of these is the NOTIFY signal of one property, so renaming one means changing its
    // Q_PROPERTY and the connect in the constructor too.
    void migrationHasBeenCompletedAtLeastOnceChanged();
    void firstMigrationStartedTimeChanged();
    void closeBehaviourChanged();
    void favoriteGamesChanged();
    void maximumDownloadSpeedInBytesPerSecondChanged();
    void startWithOSEnabledChanged();

private:
    // Becomes null when the module is destroyed, so it is tested before each use.
    QPointer<ISettingModule> m_module;
};
