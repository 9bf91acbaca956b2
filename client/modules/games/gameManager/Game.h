#pragma once

#include "client/modules/games/gameConfiguration/TextReplacer.h"
#include "client/modules/games/gameManager/GameStateMachine.h"
#include "client/modules/games/gameManager/IGame.h"

// The game object. The game factory makes and fills it (platform data, stored settings) and starts its state
// machine; everything else reaches it through IGame.
class Game : public IGame
{
    Q_OBJECT
public:
    explicit Game(QObject* parent = nullptr);
    ~Game() override;

    bool enqueued() override;
    // Start and resume both run the work of the current state, begun or paused; a game with no work to run
    // fails the job at once.
    void start() override;
    void resume() override;
    bool pause() override;
    // Declines where the state machine would not take the abort. Otherwise stops the patching work of the
    // current state: the update (an automatic update also turns the policy to UpdateOnRequest), the repair,
    // or else the download, which is also what a job that only waits in the queue has.
    bool abort() override;

    void setPlatformGameId(const QString& platformGameId) override;
    QString platformGameId() const override;
    void setDisplayLocale(const Locale& locale) override;
    Locale displayLocaleValue() const override;
    QString displayLocale() const override;
    QString languageLocale() const override;
    QVariantMap toVariantMap() const override;
    void setRegion(const QString& region) override;
    QString region() const override;
    QStringList availableLocales() const override;
    void setGameConfiguration(const GameConfiguration& configuration) override;
    GameConfiguration resolvedGameConfiguration() const override;
    QVariantMap gameConfiguration() const override;
    void setProductConfiguration(const QVariantMap& productConfiguration) override;
    QVariantMap productConfiguration() const override;
    bool isClientServerLocaleCoupled() const override;
    bool isHandledByPlatform() const override;
    QString clientIcon() const override;
    void setPlaceholder(const QString& name, const QString& value) override;
    // A branch name that breaks the branch rules (isValidBranchName) is refused with a log line.
    void switchBranch(const QString& branch) override;
    QString branchToSwitchTo() const override;
    // A branch name that breaks the branch rules (isValidBranchName) is refused with a log line; the empty
    // name clears the selection.
    void setBranch(const QString& branch) override;
    QString branch() const override;
    void setKnownBranches(const QVariantList& knownBranches) override;
    QVariantList knownBranches() const override;
    QString branchToken() const override;
    void setInstalledBuildId(int buildId) override;
    int buildId() const override;
    void setInstallationDirectory(const QDir& directory) override;
    QDir installationDirectory() const override;
    void setPersistedData(const QVariantMap& persistedData) override;
    QVariantMap persistedData() const override;
    void setUpdatePolicy(GameUpdatePolicy updatePolicy) override;
    GameUpdatePolicy updatePolicy() const override;
    void setUpdatingFromBuildId(int buildId) override;
    int updatingFromBuildId() const override;
    void setLaunchOptions(const QString& launchOptions) override;
    QString launchOptions() const override;
    void startStateMachine() override;
    void executePrimaryAction() override;
    void gameSessionPrepared() override;
    void processingFinished() override;
    void processingFailed() override;
    void gameStartAborted() override;
    void requestGameStart(const GameStartParameters& startParameters) override;
    void gameFinished() override;
    void gameFailed() override;
    void fullRepair() override;
    void checkForUpdate() override;
    // The machine itself, for the game manager and the application.
    GameStateMachine* gameStateMachine() const override;
    QString stateIdString() const override;
    QString idStringWithBranch() const override;
    QString idString() const override;
    // A running game only where its configuration allows concurrent runs; otherwise an installed one.
    bool canBeStarted() const override;
    QString displayName() const override;
    QString internalGameName() const override;
    QString logIdentifier() const override;
    QUrl productWebsite() const override;
    bool isFavorite() const override;
    bool isUpdating() const override;
    bool isRepairing() const override;
    bool isRunning() const override;
    bool isUpdateAvailable() const override;
    QString uninstallRegistryKey() const override;

private slots:
    void updateInstallationDirectoryPlaceholder();

private:
    void synchronizeRegion();
    void updateDisplayLocale(const Locale& locale);
    void updateLogIdentifier();
    void refuseToRun();
    bool isStateActive(int state) const;
    // The product's default display name, else the platform game id.
    QString productName() const;
    QString productText(const QString& key) const;

    QString m_platformGameId;
    QString m_region;
    Locale m_displayLocale;
    QString m_languageLocale;
    GameUpdatePolicy m_updatePolicy = UpdateAutomatically;
    int m_installedBuildId = 0;
    int m_updatingFromBuildId = 0;
    QString m_branch;
    QString m_branchToSwitchTo;
    bool m_clientServerLocaleCoupled = false;
    QDir m_installationDirectory { QString() };
    QString m_launchOptions;
    QVariantMap m_persistedData;
    QVariantList m_knownBranches;
    GameStateMachine* m_stateMachine = nullptr;
    GameConfiguration m_gameConfiguration;
    TextReplacer m_placeholders;
    QVariantMap m_productConfiguration;
};
