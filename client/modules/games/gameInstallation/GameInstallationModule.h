#pragma once

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "shared/logging/ObjectLogContext.h"

#include <QMetaObject>
#include <QMultiHash>

#include <functional>

namespace Modules::GameInstallation {

// Keeps the installation records of the games and follows their state machines to finish them.
//
// Every handler is connected on one game's machine and acts for that game only: a report whose game is not the
// machine's own is dropped, so one game's failure never touches another game's records.
//
// It asks the module registry at each use for IGameSettingModule, ISettingModule, IFileSystemModule and, through
// the folder check and the uninstall entries, IClientServiceModule; for the confirmation of an uninstallation
// ITaskDialogModule, unless a confirmation is set.
class GameInstallationModule : public IGameInstallationModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // Asked before an uninstallation is handed on; true when the user wants it.
    using Confirmation = std::function<bool(const IGame* game)>;

    static const QString iconFileName;

    explicit GameInstallationModule(QObject* parent = nullptr);

    // Replaces the task dialog that asks the user to confirm an uninstallation.
    void setUninstallConfirmation(Confirmation confirmation);

    QString startExePath(const IGame* game, const StartOption& startOption) override;
    QtPromise::Promise::Ptr readInstalledGames() override;
    QtPromise::Promise::Ptr readGamesWithPendingInstallation() override;
    bool installGame(
        IGame* game, const QString& directory, const ::Locale& displayLocale, bool shortcutWanted) override;
    bool addInstalledGame(
        IGame* game, const QString& directory, const ::Locale& displayLocale, bool shortcutWanted) override;
    bool uninstallGame(const IGame* game) override;
    void removeGameSettings(const IGame* game) override;
    void writeUninstallEntry(const IGame* game) override;
    void removeUninstallEntry(const IGame* game) override;
    bool continueInstallation(const IGame* game) override;
    QString iconPath(const IGame* game, bool fallBackToStartProgram) override;

private slots:
    void onInstallationCompleted(const IGame* game);
    void onInstallationEndedWithoutSuccess(const IGame* game);
    void onUninstallationCompleted(const IGame* game);
    void onUninstallationEndedWithoutSuccess(const IGame* game);
    void onVerificationEnded(const IGame* game);

private:
    QtPromise::Promise::Ptr readGames(int stateMask);
    void connectInstallationHandlers(const IGame* game);
    void setShortcutWanted(const IGame* game, bool wanted);
    // The game whose machine sent the report, when the report is about that game; null otherwise.
    const IGame* ownGame(const IGame* reported, const char* report) const;
    // Whether the game's installation folder still holds anything.
    bool hasFilesOnDisk(const IGame* game) const;
    void completeInstallation(const IGame* game);
    bool confirmUninstallation(const IGame* game) const;

    // The connections of adopted games to their verification's end, dropped once it ended.
    QMultiHash<const IGame*, QMetaObject::Connection> m_verificationConnections;
    Confirmation m_confirmation;
};

}
