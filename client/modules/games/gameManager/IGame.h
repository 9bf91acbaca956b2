#pragma once

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameManager/GameStartParameters.h"
#include "client/modules/games/gameManager/GameUpdatePolicy.h"
#include "client/modules/games/processing/IProcessable.h"
#include "shared/localization/Locale.h"
#include "shared/logging/ObjectLogContext.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

class IGameStateMachine;

// One game of the catalogue in one region, as every part of the client sees it: its platform id and region,
// display and language locale, the configuration and product data from the platform, its installation
// (folder, build, branch), the user's launch options and the page's data, and the state machine that decides
// what may happen to it next. The game is also a job of the processing queue: its installations, updates,
// repairs and uninstallations run as the game itself being queued, started, paused and aborted.
//
// The change signals that carry the game go to the per-game settings; their one-argument twins notify the
// page of property changes.
class IGame : public IProcessable
{
    Q_OBJECT
    ZK_LOG_CONTEXT
    Q_PROPERTY(QString branch READ branch WRITE setBranch NOTIFY selectedBranchChangedNotified)
    Q_PROPERTY(QVariantList knownBranches READ knownBranches WRITE setKnownBranches NOTIFY knownBranchesChangedNotified)
    Q_PROPERTY(QString platformGameId READ platformGameId CONSTANT)
    Q_PROPERTY(QString displayLocale READ displayLocale CONSTANT)
    Q_PROPERTY(QString region READ region CONSTANT)
    Q_PROPERTY(QString idString READ idString CONSTANT)
    Q_PROPERTY(QString stateIdString READ stateIdString NOTIFY stateChanged)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QVariantMap gameConfiguration READ gameConfiguration NOTIFY gameConfigurationChanged)
    Q_PROPERTY(QVariantMap productConfiguration READ productConfiguration CONSTANT)
    Q_PROPERTY(QString languageLocale READ languageLocale CONSTANT)
    Q_PROPERTY(QVariantMap persistedData READ persistedData WRITE setPersistedData NOTIFY notifyPersistedDataChanged)
    Q_PROPERTY(int buildId READ buildId NOTIFY notifyInstalledBuildIdChanged)
public:
    using IProcessable::IProcessable;

    virtual void setPlatformGameId(const QString& platformGameId) = 0;
    // A UUID in text form.
    virtual QString platformGameId() const = 0;
    // Ignored for a game whose client-server locale is coupled (the region decides it there) and for an
    // invalid locale.
    virtual void setDisplayLocale(const Locale& locale) = 0;
    virtual Locale displayLocaleValue() const = 0;
    // "ll-CC"; empty while unset.
    virtual QString displayLocale() const = 0;
    // The display locale's two-letter code.
    virtual QString languageLocale() const = 0;
    // The game as the page's client context receives it.
    virtual QVariantMap toVariantMap() const = 0;
    // For a coupled game, a region that is a locale is rewritten to "ll-CC" and becomes the display locale.
    virtual void setRegion(const QString& region) = 0;
    virtual QString region() const = 0;
    // Lower case: the supported locales of a coupled game, else the ids of the product's regions.
    virtual QStringList availableLocales() const = 0;
    // As the platform delivered it, placeholders unresolved; an empty folder falls back to the platform
    // game id.
    virtual void setGameConfiguration(const GameConfiguration& configuration) = 0;
    // The configuration with its placeholders filled, anew on every call.
    virtual GameConfiguration resolvedGameConfiguration() const = 0;
    // The resolved configuration as the page's map.
    virtual QVariantMap gameConfiguration() const = 0;
    virtual void setProductConfiguration(const QVariantMap& productConfiguration) = 0;
    virtual QVariantMap productConfiguration() const = 0;
    // The product data's "coupled_client_server_locale", not the configuration's field of the same name.
    virtual bool isClientServerLocaleCoupled() const = 0;
    virtual bool isHandledByPlatform() const = 0;
    virtual QString clientIcon() const = 0;
    virtual void setPlaceholder(const QString& name, const QString& value) = 0;
    // Asks the state machine for a switch to the branch.
    virtual void switchBranch(const QString& branch) = 0;
    virtual QString branchToSwitchTo() const = 0;
    virtual void setBranch(const QString& branch) = 0;
    virtual QString branch() const = 0;
    // Maps with the keys "name" and "token".
    virtual void setKnownBranches(const QVariantList& knownBranches) = 0;
    virtual QVariantList knownBranches() const = 0;
    // The token of the selected branch among the known branches; empty when it is not among them.
    virtual QString branchToken() const = 0;
    virtual void setInstalledBuildId(int buildId) = 0;
    // The installed build; 0 for none.
    virtual int buildId() const = 0;
    virtual void setInstallationDirectory(const QDir& directory) = 0;
    virtual QDir installationDirectory() const = 0;
    virtual void setPersistedData(const QVariantMap& persistedData) = 0;
    virtual QVariantMap persistedData() const = 0;
    // Announces the policy even when it is the same.
    virtual void setUpdatePolicy(GameUpdatePolicy updatePolicy) = 0;
    virtual GameUpdatePolicy updatePolicy() const = 0;
    virtual void setUpdatingFromBuildId(int buildId) = 0;
    virtual int updatingFromBuildId() const = 0;
    // Announces the options even when they are the same.
    virtual void setLaunchOptions(const QString& launchOptions) = 0;
    virtual QString launchOptions() const = 0;
    virtual void startStateMachine() = 0;
    virtual void executePrimaryAction() = 0;
    virtual void gameSessionPrepared() = 0;
    // Tell the state machine, then the processing queue (IProcessable's signals of the same names).
    virtual void processingFinished() = 0;
    virtual void processingFailed() = 0;
    virtual void gameStartAborted() = 0;
    virtual void requestGameStart(const GameStartParameters& startParameters) = 0;
    virtual void gameFinished() = 0;
    virtual void gameFailed() = 0;
    virtual void fullRepair() = 0;
    virtual void checkForUpdate() = 0;
    // The game's state machine: other modules emit its input signals, connect to its reports and ask it where
    // the game stands.
    virtual IGameStateMachine* gameStateMachine() const = 0;
    // The key text of the current state ("UP_TO_DATE").
    virtual QString stateIdString() const = 0;
    virtual QString idStringWithBranch() const = 0;
    // The platform game id, followed by "." and the region for a coupled game: the one text that names the
    // game wherever one key per game object is needed.
    virtual QString idString() const = 0;
    virtual bool canBeStarted() const = 0;
    virtual QString displayName() const = 0;
    virtual QString internalGameName() const = 0;
    // The name in log lines and on the log's nested context.
    virtual QString logIdentifier() const = 0;
    virtual QUrl productWebsite() const = 0;
    virtual bool isFavorite() const = 0;
    virtual bool isUpdating() const = 0;
    virtual bool isRepairing() const = 0;
    virtual bool isRunning() const = 0;
    virtual bool isUpdateAvailable() const = 0;
    // The game's uninstall entry in the machine-wide registry.
    virtual QString uninstallRegistryKey() const = 0;

signals:
    // Declared for listeners; the game does not emit it.
    void installed();
    void detectStateRequested(IGame* game);
    void updateAvailableDetected(IGame* game);
    void prepareGameSessionRequested(IGame* game);
    void gameStartRequested(const GameStartParameters& startParameters);
    void stateChanged(IGame* game);
    void selectedBranchChanged(const IGame* game, const QString& branch);
    void selectedBranchChangedNotified(const QString& branch);
    void knownBranchesChanged(const IGame* game, const QVariantList& knownBranches);
    void knownBranchesChangedNotified(const QVariantList& knownBranches);
    void installedBuildIdChanged(const IGame* game, int buildId);
    void notifyInstalledBuildIdChanged(int buildId);
    void updatingFromBuildIdChanged(const IGame* game, int buildId);
    void launchOptionsChanged(const IGame* game, const QString& launchOptions);
    void updatePolicyChanged(const IGame* game, GameUpdatePolicy updatePolicy);
    void persistedDataChanged(const IGame* game, const QVariantMap& persistedData);
    void notifyPersistedDataChanged(const QVariantMap& persistedData);
    // The new display locale as "ll-CC".
    void displayLocaleChanged(const IGame* game, const QString& locale);
    void processingAborted(const IGame* game);
    void gameConfigurationChanged();
};
