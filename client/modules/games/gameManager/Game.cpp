/*
 * Keeps the data of one game and turns calls on it into signals of its state machine, whose own
 * signals it sends on, where listeners need it, with the game as argument. The job methods first
 * ask the machine whether its state allows the step and then emit the matching signal. Setters
 * store the value before they announce it, so a listener that reads the game back sees the new
 * one. Region, product data and display locale are tied: a coupled game's region sets its display
 * locale, which fills the locale placeholder and may ask for a quick repair. The configuration is
 * stored with its placeholders and resolved when read.
 */
#include "client/modules/games/gameManager/Game.h"

#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/GameStateMachine.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "shared/constants/Constants.h"
#include "shared/module/ModuleRegistry.h"

namespace {

// Used for displayName() alone; logIdentifier() leaves the separator to the default of
// joinWithRegion.
const QString displayNameSeparator = QStringLiteral(" ");

}

Game::Game(QObject* parent)
    : IGame(parent)
    , m_stateMachine(new GameStateMachine(this))
{
    m_stateMachine->setGame(this);

    // The machine's signals do not say which game they come from. The lambdas add this game,
    // because one manager listens to many of them.
    connect(m_stateMachine, &GameStateMachine::detectStateRequested, this, [this] { emit detectStateRequested(this); });
    connect(m_stateMachine, &GameStateMachine::updateAvailableDetected, this, [this] {
        emit updateAvailableDetected(this);
    });
    connect(m_stateMachine, &GameStateMachine::prepareGameSessionRequested, this, [this] {
        emit prepareGameSessionRequested(this);
    });
    connect(m_stateMachine, &GameStateMachine::stateChanged, this, [this] { emit stateChanged(this); });
    // Goes straight to the queue's signal instead of through Game::processingFinished(), which
    // would also emit the machine's processingFinished for something the machine has just reported
    // itself.
    connect(m_stateMachine, &GameStateMachine::finishInstallationDetected, this, &IProcessable::processingFinished);
    connect(m_stateMachine, &GameStateMachine::gameStartRequested, this, &IGame::gameStartRequested);
    connect(this, &IGame::gameConfigurationChanged, this, &Game::updateInstallationDirectoryPlaceholder);
}

Game::~Game()
{
    // The machine goes first, so that nothing it does on its way out reaches a game that is half gone.
    delete m_stateMachine;
}

// False means that the machine's current state cannot queue; it has then received no signal and
// its state is unchanged.
bool Game::enqueued()
{
    if (!m_stateMachine->canQueueForProcessing())
        return false;
    emit m_stateMachine->queuedForProcessing();
    return true;
}

void Game::start()
{
    // The queue also starts a job it paused earlier (one behind it may have run meanwhile): the game then
    // continues its paused work.
    if (m_stateMachine->canProcessingStart())
        emit m_stateMachine->processingStarted();
    else if (m_stateMachine->canProcessingResume())
        emit m_stateMachine->processingResumed();
    else
        refuseToRun();
}

void Game::resume()
{
    // A job that waited without ever running begins its work when it is resumed.
    if (m_stateMachine->canProcessingResume())
        emit m_stateMachine->processingResumed();
    else if (m_stateMachine->canProcessingStart())
        emit m_stateMachine->processingStarted();
    else
        refuseToRun();
}

// Like enqueued(), it asks before it signals: false tells the caller that the job was not paused
// and that the machine heard nothing.
bool Game::pause()
{
    if (!m_stateMachine->canProcessingPause())
        return false;
    emit m_stateMachine->processingPaused();
    return true;
}

bool Game::abort()
{
    if (!m_stateMachine->canProcessingAbort())
        return false;
    auto* patching = ModuleRegistry::instance()->getModule<Modules::Patching::IPatchingModule>();

    // Which patching work to stop is read from the machine's state, so it has to be settled before
    // processingAborted is emitted below and lets the machine leave that state.
    const bool updating = isUpdating();
    // The change is announced through updatePolicyChanged, which GameFactory connects to the
    // settings, so UpdateOnRequest is stored. It lasts for this run: GameFactory::loadGameSettings
    // turns a stored UpdateOnRequest back into UpdateAutomatically.
    if (updating && m_updatePolicy == UpdateAutomatically)
        setUpdatePolicy(UpdateOnRequest);
    if (updating)
        patching->abortUpdate(this);
    else if (isRepairing())
        patching->abortRepair(this);
    else
        patching->abortDownload(this);

    // Patching has been told to stop by now. The machine hears of the abort before the outside
    // listeners of the game's own signal do.
    emit m_stateMachine->processingAborted();
    emit processingAborted(this);
    return true;
}

// The id stands in for the product name until the product data is in, so the log identifier
// changes with it.
void Game::setPlatformGameId(const QString& platformGameId)
{
    m_platformGameId = platformGameId;
    updateLogIdentifier();
}

QString Game::platformGameId() const
{
    return m_platformGameId;
}

void Game::setDisplayLocale(const Locale& locale)
{
    // A coupled game's display locale is its region.
    if (m_clientServerLocaleCoupled || !locale.isValid())
        return;
    updateDisplayLocale(locale);
}

Locale Game::displayLocaleValue() const
{
    return m_displayLocale;
}

QString Game::displayLocale() const
{
    return m_displayLocale.format(Locale::clientFormat);
}

QString Game::languageLocale() const
{
    return m_languageLocale;
}

// A snapshot taken through the getters: "gameConfiguration" is therefore the resolved
// configuration with its placeholders filled in, and "displayLocale" is the locale's text in the
// client format.
QVariantMap Game::toVariantMap() const
{
    return {
        { QStringLiteral("branch"), branch() },
        { QStringLiteral("knownBranches"), knownBranches() },
        { QStringLiteral("platformGameId"), platformGameId() },
        { QStringLiteral("displayLocale"), displayLocale() },
        { QStringLiteral("region"), region() },
        { QStringLiteral("idString"), idString() },
        { QStringLiteral("stateIdString"), stateIdString() },
        { QStringLiteral("displayName"), displayName() },
        { QStringLiteral("gameConfiguration"), gameConfiguration() },
        { QStringLiteral("productConfiguration"), productConfiguration() },
        { QStringLiteral("languageLocale"), languageLocale() },
        { QStringLiteral("persistedData"), persistedData() },
        { QStringLiteral("buildId"), buildId() },
        { QStringLiteral("internalGameName"), internalGameName() },
    };
}

// The region is stored first because synchronizeRegion() parses m_region and may rewrite it.
// Before the product data has arrived the game counts as uncoupled, so the text stays as given;
// setProductConfiguration() makes up for that later.
void Game::setRegion(const QString& region)
{
    m_region = region;
    synchronizeRegion();
    updateLogIdentifier();
}

QString Game::region() const
{
    return m_region;
}

// A coupled game lists the texts of "supported_locales"; another game lists the "id" of each map
// in "regions". With regions [{id: "EU"}, {id: "US"}] the result is "eu", "us". A missing key
// gives an empty list.
QStringList Game::availableLocales() const
{
    QStringList locales;
    if (m_clientServerLocaleCoupled) {
        const QStringList supported = m_productConfiguration.value(QStringLiteral("supported_locales")).toStringList();
        for (const QString& locale : supported)
            locales.append(locale.toLower());
        return locales;
    }
    const QVariantList regions = m_productConfiguration.value(QStringLiteral("regions")).toList();
    for (const QVariant& region : regions)
        locales.append(region.toMap().value(QStringLiteral("id")).toString().toLower());
    return locales;
}

// After this call installDir is empty only if the platform game id is empty too. The signal goes
// out even if the configuration equals the previous one, and it makes the game set its install
// path placeholder again.
void Game::setGameConfiguration(const GameConfiguration& configuration)
{
    m_gameConfiguration = configuration;
    if (m_gameConfiguration.installDir.isEmpty()) {
        LOG_WARN("Game configuration contains empty installation directory, falling back to game id");
        m_gameConfiguration.installDir = m_platformGameId;
    }
    emit gameConfigurationChanged();
}

// The placeholders are replaced at each call and m_gameConfiguration keeps its raw text. A later
// change of branch, locale or folder thus shows in the next result without loading the
// configuration again.
GameConfiguration Game::resolvedGameConfiguration() const
{
    return m_placeholders.replace(m_gameConfiguration);
}

QVariantMap Game::gameConfiguration() const
{
    return resolvedGameConfiguration().toVariantMap();
}

// The coupled flag has to be set before synchronizeRegion(), which does nothing for an uncoupled
// game. The log identifier comes last, as it is built from the product name, the flag and the
// region that may just have been rewritten.
void Game::setProductConfiguration(const QVariantMap& productConfiguration)
{
    m_productConfiguration = productConfiguration;
    m_clientServerLocaleCoupled
        = m_productConfiguration.value(QStringLiteral("coupled_client_server_locale"), false).toBool();
    synchronizeRegion();
    updateLogIdentifier();
}

QVariantMap Game::productConfiguration() const
{
    return m_productConfiguration;
}

bool Game::isClientServerLocaleCoupled() const
{
    return m_clientServerLocaleCoupled;
}

// A product that does not say otherwise counts as handled by the platform.
bool Game::isHandledByPlatform() const
{
    return m_productConfiguration.value(QStringLiteral("game_handled_by_platform"), true).toBool();
}

QString Game::clientIcon() const
{
    return productText(QStringLiteral("client_icon"));
}

void Game::setPlaceholder(const QString& name, const QString& value)
{
    m_placeholders.setPlaceholder(name, value);
}

// Records the wish and signals the machine; m_branch keeps its value until setBranch() is called.
void Game::switchBranch(const QString& branch)
{
    if (!isValidBranchName(branch)) {
        LOG_ERROR("Refusing to switch game %2 to the invalid branch name %1", branch, logIdentifier());
        return;
    }
    // Stored before the signal, so that whoever reacts to branchSwitched can already read the
    // target from branchToSwitchTo().
    m_branchToSwitchTo = branch;
    emit m_stateMachine->branchSwitched();
}

QString Game::branchToSwitchTo() const
{
    return m_branchToSwitchTo;
}

void Game::setBranch(const QString& branch)
{
    if (branch == m_branch)
        return;
    if (!branch.isEmpty() && !isValidBranchName(branch)) {
        LOG_ERROR("Refusing the invalid branch name %1 for game %2", branch, logIdentifier());
        return;
    }
    m_branch = branch;
    // The placeholder is set before the signals because GameFactory answers selectedBranchChanged
    // by loading the configuration again, and that is resolved with the new branch.
    m_placeholders.setBranch(branch);
    // The change is told twice: once with the game, for listeners that serve several games, and
    // once with the value alone. Known branches, build id and persisted data follow the same
    // pattern.
    emit selectedBranchChanged(this, branch);
    emit selectedBranchChangedNotified(branch);
}

QString Game::branch() const
{
    return m_branch;
}

void Game::setKnownBranches(const QVariantList& knownBranches)
{
    if (knownBranches == m_knownBranches)
        return;
    m_knownBranches = knownBranches;
    emit knownBranchesChanged(this, knownBranches);
    emit knownBranchesChangedNotified(knownBranches);
}

QVariantList Game::knownBranches() const
{
    return m_knownBranches;
}

// Takes the first known branch whose "name" equals the selected branch. With m_branch "beta" and
// the entries {name: "live", token: "a"} and {name: "beta", token: "b"} the result is "b"; without
// a match it is empty.
QString Game::branchToken() const
{
    const QVariant branch(m_branch);
    for (const QVariant& entry : m_knownBranches) {
        const QVariantMap knownBranch = entry.toMap();
        if (knownBranch.value(QStringLiteral("name")) == branch)
            return knownBranch.value(QStringLiteral("token")).toString();
    }
    return QString();
}

// An unchanged id is not announced. The field starts at 0, so setting 0 on a new game emits
// nothing.
void Game::setInstalledBuildId(int buildId)
{
    if (buildId == m_installedBuildId)
        return;
    m_installedBuildId = buildId;
    emit installedBuildIdChanged(this, buildId);
    emit notifyInstalledBuildIdChanged(buildId);
}

int Game::buildId() const
{
    return m_installedBuildId;
}

// Emits no signal, unlike the other setters that compare first; a change shows through the install
// path placeholder, which takes the absolute path.
void Game::setInstallationDirectory(const QDir& directory)
{
    if (directory == m_installationDirectory)
        return;
    m_installationDirectory = directory;
    m_placeholders.setInstallPath(m_installationDirectory.absolutePath());
}

QDir Game::installationDirectory() const
{
    return m_installationDirectory;
}

// GameFactory connects persistedDataChanged to the settings module, so the comparison also spares
// a write when nothing has changed.
void Game::setPersistedData(const QVariantMap& persistedData)
{
    if (persistedData == m_persistedData)
        return;
    m_persistedData = persistedData;
    emit persistedDataChanged(this, persistedData);
    emit notifyPersistedDataChanged(persistedData);
}

QVariantMap Game::persistedData() const
{
    return m_persistedData;
}

// Announces the policy even if it is the same as before, so listeners must cope with repeats.
void Game::setUpdatePolicy(GameUpdatePolicy updatePolicy)
{
    m_updatePolicy = updatePolicy;
    emit updatePolicyChanged(this, updatePolicy);
}

GameUpdatePolicy Game::updatePolicy() const
{
    return m_updatePolicy;
}

void Game::setUpdatingFromBuildId(int buildId)
{
    if (buildId == m_updatingFromBuildId)
        return;
    m_updatingFromBuildId = buildId;
    emit updatingFromBuildIdChanged(this, buildId);
}

int Game::updatingFromBuildId() const
{
    return m_updatingFromBuildId;
}

// Emits on each call, also for unchanged options.
void Game::setLaunchOptions(const QString& launchOptions)
{
    m_launchOptions = launchOptions;
    emit launchOptionsChanged(this, launchOptions);
}

QString Game::launchOptions() const
{
    return m_launchOptions;
}

// A machine that already runs is left alone, so a repeated call does not begin its states anew.
void Game::startStateMachine()
{
    if (!m_stateMachine->isRunning())
        m_stateMachine->start();
}

// The machine's signals serve as its inputs: this method and the short ones below emit one on its
// behalf and leave the reaction to it.
void Game::executePrimaryAction()
{
    emit m_stateMachine->executePrimaryAction();
}

void Game::gameSessionPrepared()
{
    emit m_stateMachine->gameSessionPrepared();
}

// Tells the machine first and the queue second. The second emit needs its IProcessable:: prefix:
// without it the name would mean this very method, which would call itself without end. The same
// holds for processingFailed().
void Game::processingFinished()
{
    emit m_stateMachine->processingFinished();
    emit IProcessable::processingFinished();
}

void Game::processingFailed()
{
    emit m_stateMachine->processingFailed();
    emit IProcessable::processingFailed();
}

void Game::gameStartAborted()
{
    emit m_stateMachine->gameStartAborted();
}

// The one start call that is not a plain signal, since the parameters have to be handed to the
// machine.
void Game::requestGameStart(const GameStartParameters& startParameters)
{
    m_stateMachine->startGame(startParameters);
}

void Game::gameFinished()
{
    emit m_stateMachine->gameFinished();
}

void Game::gameFailed()
{
    emit m_stateMachine->gameFailed();
}

void Game::fullRepair()
{
    emit m_stateMachine->fullRepair();
}

void Game::checkForUpdate()
{
    emit m_stateMachine->checkingForUpdate();
}

GameStateMachine* Game::gameStateMachine() const
{
    return m_stateMachine;
}

QString Game::stateIdString() const
{
    return m_stateMachine->currentStateName();
}

// Borrows the helper for regions: the branch goes in as the region, and the flag says whether a
// branch is selected.
QString Game::idStringWithBranch() const
{
    return joinWithRegion(idString(), !m_branch.isEmpty(), m_branch);
}

QString Game::idString() const
{
    return makeGameIdString(this);
}

// RUNNING is asked first, so the configuration's rule on concurrent runs decides whenever that
// state is active, whatever else is active with it.
bool Game::canBeStarted() const
{
    if (isStateActive(GameStateMachine::RUNNING))
        return m_gameConfiguration.allowConcurrentRun;
    return isStateActive(GameStateMachine::INSTALLED);
}

// The region is part of the name for a coupled game, where the same product can exist once per
// region and the names would otherwise be equal.
QString Game::displayName() const
{
    return joinWithRegion(productName(), m_clientServerLocaleCoupled, m_region, displayNameSeparator);
}

QString Game::internalGameName() const
{
    return productText(QStringLiteral("game_internal_name"));
}

QString Game::logIdentifier() const
{
    return joinWithRegion(productName(), m_clientServerLocaleCoupled, m_region);
}

// TolerantMode lets Qt mend small errors in the address, such as an unescaped space. A product
// without the key gives an empty URL.
QUrl Game::productWebsite() const
{
    return QUrl(productText(QStringLiteral("product_website")), QUrl::TolerantMode);
}

// Favorites are looked up by platform game id without the region, so games of one product in
// several regions share the answer.
bool Game::isFavorite() const
{
    return ModuleRegistry::instance()->getModule<ISettingModule>()->favoriteGames().contains(
        m_platformGameId, Qt::CaseSensitive);
}

// A paused update still counts as updating; abort() relies on this to stop the update and not a
// download. An update that is merely available does not count.
bool Game::isUpdating() const
{
    return isStateActive(GameStateMachine::UPDATING) || isStateActive(GameStateMachine::UPDATE_PAUSED)
        || isStateActive(GameStateMachine::UPDATE_PAUSED_AFTER_REPAIR);
}

// Paused repairs and the installation that follows a full repair count too, so abort() calls
// abortRepair for them.
bool Game::isRepairing() const
{
    switch (m_stateMachine->currentState()) {
    case GameStateMachine::FULL_REPAIRING:
    case GameStateMachine::INSTALLING_AFTER_FULL_REPAIR:
    case GameStateMachine::FULL_REPAIR_PAUSED:
    case GameStateMachine::QUICK_REPAIRING:
    case GameStateMachine::QUICK_REPAIR_PAUSED:
        return true;
    default:
        return false;
    }
}

bool Game::isRunning() const
{
    return m_stateMachine->currentState() == GameStateMachine::RUNNING;
}

bool Game::isUpdateAvailable() const
{
    const int state = m_stateMachine->currentState();
    return state == GameStateMachine::UPDATE_AVAILABLE || state == GameStateMachine::UPDATE_AVAILABLE_AFTER_REPAIR;
}

// The id string is put in braces: for the id "abc" the key ends in "{abc}".
QString Game::uninstallRegistryKey() const
{
    return Constants::uninstallRegistryPathLocalMachine + QLatin1Char('{') + idString() + QLatin1Char('}');
}

// The constructor connects this to gameConfigurationChanged, so the placeholder is filled once a
// configuration is set, even if setInstallationDirectory() was not called or found its value
// unchanged.
void Game::updateInstallationDirectoryPlaceholder()
{
    m_placeholders.setInstallPath(m_installationDirectory.absolutePath());
}

void Game::synchronizeRegion()
{
    if (!m_clientServerLocaleCoupled)
        return;
    const Locale locale = Locale::parse(m_region, QString());
    // An unreadable region stays in m_region as it was given, and the display locale keeps its
    // former value.
    if (!locale.isValid()) {
        LOG_ERROR("Received invalid regionLocale for game %1 regionLocale %2", logIdentifier(), m_region);
        return;
    }
    // Rewritten in the client format, so that region() and displayLocale() give the same text for
    // a coupled game.
    m_region = locale.format(Locale::clientFormat);
    if (locale != m_displayLocale)
        updateDisplayLocale(locale);
}

// The one place that changes m_displayLocale. Locale, placeholder and language code are all
// updated before displayLocaleChanged is emitted, so that a listener finds them in step. An
// invalid or equal locale changes nothing.
void Game::updateDisplayLocale(const Locale& locale)
{
    if (!locale.isValid() || locale == m_displayLocale)
        return;
    m_displayLocale = locale;
    const QString text = locale.format(Locale::clientFormat);
    m_placeholders.setLocale(text);
    m_languageLocale = locale.toWordbenchCode(true);
    emit displayLocaleChanged(this, text);
    // Asks for the repair according to the configuration held at this moment. GameFactory sets the
    // stored locale before it loads the game's configuration.
    if (m_gameConfiguration.updateOnDisplayLocaleChanged)
        emit m_stateMachine->quickRepair();
}

// Has to run after each change of what logIdentifier() is built from: the platform game id, the
// region and the product data.
void Game::updateLogIdentifier()
{
    logContext().setNdcText(logIdentifier());
}

void Game::refuseToRun()
{
    // A running job that does no work would hold the queue forever; ending it at once lets the next one run.
    LOG_WARN("Game %1 has no work to run in state %2", logIdentifier(), m_stateMachine->currentStateName());
    // Only the queue's signal is emitted. The machine is not told of a failure, so its state stays
    // as it was.
    emit IProcessable::processingFailed();
}

// The configuration of a state machine is the set of its active states, which holds the parents of
// a nested state too. A parent state thus counts as active while one of its children is, which a
// comparison with currentState() would miss.
bool Game::isStateActive(int state) const
{
    return m_stateMachine->configuration().contains(m_stateMachine->state(static_cast<GameStateMachine::State>(state)));
}

QString Game::productName() const
{
    // A missing "display_name", a map without "default" and an empty text all come out as an empty
    // string here and lead to the same fallback.
    const QString name = m_productConfiguration.value(QStringLiteral("display_name"))
                             .toMap()
                             .value(QStringLiteral("default"))
                             .toString();
    return name.isEmpty() ? m_platformGameId : name;
}

// A missing key gives an empty string, which the getters built on this pass on to their callers.
QString Game::productText(const QString& key) const
{
    return m_productConfiguration.value(key).toString();
}

#include "moc_Game.cpp"
