/*
 * Turns reports from the game modules into messages for the page. The constructor wires the module
 * signals to small handlers; each builds a partial message and passes it to sendGameInformation,
 * which drops it until the first full list has gone out and otherwise sends only what the cache
 * says is new. sendInitialGameInformation builds that full list, fills the cache and opens the
 * gate; a logout empties the cache and closes it again. The page's own calls change favourites,
 * display locale and known branches.
 */
#include "client/modules/shell/gui/game/GameApi.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/games/processing/IProcessingModule.h"
#include "client/modules/games/runningGame/IRunningGameModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/online/userSession/IUserSessionModule.h"
#include "client/modules/patching/IPatchingModule.h"
#include "client/modules/shell/gui/EnumConversion.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <QSet>

namespace Gui::Game {

namespace {

using Patching = Modules::Patching::IPatchingModule;
using Installation = Modules::GameInstallation::IGameInstallationModule;
using Operation = GameInformationMessage::Operation;
using Status = GameInformationMessage::Status;

// A patching report that names what the game does now; the ends of work also reset the page's progress.
struct OperationReport
{
    // Pointer to a signal whose only argument is the game, so that one loop can connect all rows;
    // signals with more arguments have tables of their own below.
    void (Patching::*signal)(const IGame*);
    Operation operation;
    Status status;
    bool resetsProgress;
};

// Complete and Aborted rows reset the progress, Running and Paused rows do not, so paused work
// keeps its bar. Verification has no row here: it reaches the page only through its failure and
// progress signals.
const OperationReport operationReports[] = {
    { &Patching::updateCompleted, Operation::Update, Status::Complete, true },
    { &Patching::updateAborted, Operation::Update, Status::Aborted, true },
    // Paused work shows as paused, not as the running work it was.
    { &Patching::updatePaused, Operation::Update, Status::Paused, false },
    { &Patching::downloadStarted, Operation::Download, Status::Running, false },
    { &Patching::downloadPaused, Operation::Download, Status::Paused, false },
    { &Patching::downloadCompleted, Operation::Download, Status::Complete, true },
    { &Patching::installationStarted, Operation::Install, Status::Running, false },
    { &Patching::installationCompleted, Operation::Install, Status::Complete, true },
    { &Patching::uninstallationStarted, Operation::Uninstall, Status::Running, false },
    { &Patching::uninstallationCompleted, Operation::Uninstall, Status::Complete, true },
    { &Patching::repairStarted, Operation::Repair, Status::Running, false },
    { &Patching::repairPaused, Operation::Repair, Status::Paused, false },
    { &Patching::repairCompleted, Operation::Repair, Status::Complete, true },
    { &Patching::branchSwitchStarted, Operation::BranchSwitch, Status::Running, false },
    { &Patching::branchSwitchCompleted, Operation::BranchSwitch, Status::Complete, true },
};

using FailureSignal = void (Patching::*)(const IGame*, FailureReason::Reason, QVariantMap);
// Failures name no operation, only a reason and values for the message, so the signals alone are
// enough. A new kind of work needs an entry in each table that fits it.
const FailureSignal failureReports[] = {
    &Patching::updateFailed,
    &Patching::downloadFailed,
    &Patching::installationFailed,
    &Patching::uninstallationFailed,
    &Patching::repairFailed,
    &Patching::verificationFailed,
    &Patching::branchSwitchFailed,
};

using ProgressSignal = void (Patching::*)(const IGame*, qlonglong, qlonglong, qlonglong);
// All of these go straight to sendProgress, so their three numbers must come in its order:
// current, total, speed.
const ProgressSignal progressReports[] = {
    &Patching::updateProgressChanged,
    &Patching::downloadProgressChanged,
    &Patching::installationProgressChanged,
    &Patching::repairProgressChanged,
    &Patching::verificationProgressChanged,
    &Patching::branchSwitchProgressChanged,
};

// Unpacks one reading of the installation module. A variant that holds another type gives an empty
// set and so an empty list; the order of the games is arbitrary, as QSet has none.
QList<const IGame*> gamesOf(const QVariant& games)
{
    const QSet<const IGame*> set = games.value<QSet<const IGame*>>();
    return QList<const IGame*>(set.cbegin(), set.cend());
}

}

// Wires the signals once for the object's lifetime. Only the patching and running game lookups
// catch an Exception; one thrown by any other lookup here leaves the constructor.
GameApi::GameApi(QObject* parent)
    : BaseApi(parent)
{
    auto* gameManager = ModuleRegistry::instance()->getModule<IGameManagerModule>();
    // Covers games created from now on; those that exist already are connected when the full list
    // is built.
    connect(gameManager, &IGameManagerModule::gameCreated, this, &GameApi::connectGameSignals, Qt::UniqueConnection);
    connect(userSession(), &IUserSessionModule::loginStatusChanged, this, &GameApi::onLoginStatusChanged);
    connectProcessingModule();
    connectPatchingModule();
    connectInstallationModule();
    connectRunningGameModule();
}

// Translates the result of a refused start into the reason the page shows: GameAlreadyRunning
// gives GameIsRunning, a result with the same key in both enumerations gives that key, and one
// without a match gives None.
FailureReason::Reason GameApi::failureReason(GameStart::RequestResult result)
{
    // The one key that differs; the others are the same words in both enumerations, with other numbers.
    if (result == GameStart::GameAlreadyRunning)
        return FailureReason::GameIsRunning;
    if (result == GameStart::GameCanBeStarted)
        return FailureReason::None;
    // Matched by key name because a plain cast would carry the number over and name a different
    // reason.
    return EnumConversion::byKey<FailureReason::Reason>(result).value_or(FailureReason::None);
}

void GameApi::connectProcessingModule()
{
    auto* processing = ModuleRegistry::instance()->getModule<IProcessingModule>();
    connect(processing, &IProcessingModule::aborted, this, [this](const IProcessable* job) {
        // The queue reports jobs of any kind; the cast gives null for those that are not games,
        // and they are skipped.
        if (const auto* game = qobject_cast<const IGame*>(job)) {
            sendAborted(game);
            sendProgress(game, 0, 0, 0);
        }
    });
}

void GameApi::connectPatchingModule()
{
    // The patching engine may be missing from a client that cannot patch: everything else still reaches the page.
    Patching* patching = nullptr;
    try {
        patching = ModuleRegistry::instance()->getModule<Patching>();
    } catch (const Exception& error) {
        LOG_ERROR("Could not connect to PatchingModule. Patching updates will not be reported.\n%1", error.message());
        return;
    }
    for (const OperationReport& report : operationReports) {
        // The row is captured by value, so each connection keeps its own signal's operation and
        // status. For downloadCompleted the page gets two messages: Download with Complete, then
        // progress 0, 0, 0.
        connect(patching, report.signal, this, [this, report](const IGame* game) {
            sendOperationStatus(game, report.operation, report.status);
            if (report.resetsProgress)
                sendProgress(game, 0, 0, 0);
        });
    }
    for (const FailureSignal signal : failureReports) {
        connect(patching,
            signal,
            this,
            [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
                // The failure goes out first, then the reset, so the bar does not stay at the
                // point where the work broke off.
                sendFailure(game, reason, messageValues);
                sendProgress(game, 0, 0, 0);
            });
    }
    for (const ProgressSignal signal : progressReports)
        connect(patching, signal, this, &GameApi::sendProgress);
}

void GameApi::connectInstallationModule()
{
    auto* installation = ModuleRegistry::instance()->getModule<Installation>();
    // Same two steps as for a patching failure, shared by both signals of this module.
    const auto onFailure = [this](const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues) {
        sendFailure(game, reason, messageValues);
        sendProgress(game, 0, 0, 0);
    };
    connect(installation, &Installation::installationFailed, this, onFailure);
    connect(installation, &Installation::addGameFailed, this, onFailure);
}

void GameApi::connectRunningGameModule()
{
    // Running games are optional like patching: if the lookup throws, the error is logged and the
    // other reports still work.
    try {
        auto* runningGames = ModuleRegistry::instance()->getModule<IRunningGameModule>();
        // The slot has two overloads, so qOverload must pick the one that fits the signal: a start
        // brings its parameters, a stop only the game.
        connect(runningGames,
            &IRunningGameModule::gameStarted,
            this,
            qOverload<const GameStartParameters&>(&GameApi::triggerGameUpdateWithRunningGameAccounts));
        connect(runningGames,
            &IRunningGameModule::gameStopped,
            this,
            qOverload<const IGame*>(&GameApi::triggerGameUpdateWithRunningGameAccounts));
        connect(runningGames, &IRunningGameModule::gameStartFailed, this, &GameApi::onGameStartFailed);
    } catch (const Exception& error) {
        LOG_ERROR(
            "Could not connect to RunningGameModule. Game instance updates will not be reported.\n%1", error.message());
    }
}

// May run more than once for a game, on its creation and again with each full list.
// UniqueConnection keeps a second run from doubling the messages; it works only with member
// function slots, so these must not become lambdas.
void GameApi::connectGameSignals(const IGame* game)
{
    connect(game,
        &IGame::stateChanged,
        this,
        &GameApi::triggerGameUpdateWithActionsOnGameStateChange,
        Qt::UniqueConnection);
    connect(game,
        &IGame::selectedBranchChanged,
        this,
        &GameApi::triggerBranchChangedGameInformationMessage,
        Qt::UniqueConnection);
    connect(game,
        &IGame::knownBranchesChanged,
        this,
        &GameApi::triggerKnownBranchesChangedInformationMessage,
        Qt::UniqueConnection);
}

void GameApi::sendInitialGameInformation()
{
    if (!isLoggedIn())
        return;
    auto* installation = ModuleRegistry::instance()->getModule<Installation>();
    // Both readings run asynchronously, and the continuation waits for the two of them.
    const QtPromise::Promise::Ptr chain = QtPromise::Promise::all(
        { installation->readInstalledGames(), installation->readGamesWithPendingInstallation() })
                                              ->then([this](const QVariant& value) {
                                                  // A logout while the games were read: the page of the next user
                                                  // starts anew.
                                                  if (!isLoggedIn())
                                                      return;
                                                  // One entry for each promise, each holding a set of
                                                  // games. With three installed games and one pending,
                                                  // the loops put four messages into a single update.
                                                  const QVariantList readings = value.toList();
                                                  QVariantList update;
                                                  for (const QVariant& reading : readings) {
                                                      for (const IGame* game : gamesOf(reading)) {
                                                          // Connected before the message is built, so no
                                                          // change after the snapshot goes without a
                                                          // connection.
                                                          connectGameSignals(game);
                                                          update << buildFullGameInformation(game);
                                                      }
                                                  }
                                                  emit gameInformationChanged(update);
                                                  // Set after the emit, so no reduced message can
                                                  // reach the page ahead of the first full list.
                                                  m_initialInformationSent = true;
                                              });
    // The local pointer ends with this method while the readings may still be going on, so the
    // chain is handed to the sitter.
    QtPromise::PromiseSitter::instance()->add(chain, this);
}

// Reads the stored list, changes it and writes it back only if something changed. With "a" and "b"
// stored, removing "a" writes "b"; removing "a" again finds nothing and writes nothing.
void GameApi::setGameAsFavourite(const QString& gameId, bool isFavourite)
{
    if (gameId.isEmpty() || !isLoggedIn())
        return;
    auto* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
    QStringList favourites = settings->favoriteGames();
    // The list holds platform game ids, so the page's id is converted before it is compared or
    // stored.
    const QString platformGameId = platformGameIdFromIdString(gameId);
    // The contains check keeps a game from being listed twice when the page sets the same
    // favourite again.
    if (isFavourite && !favourites.contains(platformGameId)) {
        favourites.append(platformGameId);
        settings->setFavoriteGames(favourites);
    } else if (!isFavourite && favourites.removeAll(platformGameId) > 0) {
        settings->setFavoriteGames(favourites);
    }
}

void GameApi::setDisplayLocale(const QVariantMap& gameDto, const QString& displayLocale)
{
    // Parsed before the game is looked up; the lambda holds its own copy of the result.
    const Locale locale = Locale::parse(displayLocale, QString());
    withGame(
        gameDto, [locale](IGame* game) { game->setDisplayLocale(locale); }, true);
}

void GameApi::setKnownBranches(const QVariantMap& gameDto, const QVariantList& knownBranches)
{
    withGame(
        gameDto, [knownBranches](IGame* game) { game->setKnownBranches(knownBranches); }, true);
}

// Unwraps the game for the overload below, which also deals with a null one.
void GameApi::triggerGameUpdateWithRunningGameAccounts(const GameStartParameters& startParameters)
{
    triggerGameUpdateWithRunningGameAccounts(startParameters.game);
}

void GameApi::triggerGameUpdateWithRunningGameAccounts(const IGame* game)
{
    // The account lookup asks the module registry, which may throw; the exception is caught here
    // because Qt does not support one leaving a slot called by a signal.
    try {
        if (!game)
            return;
        sendGameInformation(GameInformationMessage(game).setRunningAccounts(runningGameAccountIds(game)).toMap());
    } catch (const Exception& error) {
        LOG_ERROR("Could not send game instance update: %1", error.message());
    }
}

// Reads operation, status and available actions from the game at the time of the signal, so the
// three describe the same state. The message is built with reason None, not with that of an
// earlier failure.
void GameApi::triggerGameUpdateWithActionsOnGameStateChange(IGame* game)
{
    sendGameInformation(
        GameInformationMessage(game)
            .setOperation(game)
            .setStatus(game)
            .setActions(GameInformationMessage::actionsFromTransitions(game->gameStateMachine()->availableActions()))
            .setMessage(game, FailureReason::None, QVariantMap())
            .toMap());
}

void GameApi::triggerBranchChangedGameInformationMessage(const IGame* game, const QString& branch)
{
    // Uses the branch that came with the signal instead of asking the game for it.
    sendGameInformation(
        GameInformationMessage(game).setBranch(branch).setMessage(game, FailureReason::None, QVariantMap()).toMap());
}

void GameApi::triggerKnownBranchesChangedInformationMessage(const IGame* game)
{
    sendGameInformation(GameInformationMessage(game).setKnownBranches(game).toMap());
}

void GameApi::onGameStartFailed(const GameStartParameters& startParameters, GameStart::RequestResult result)
{
    // sendFailure reads the game's state machine, so a start without a game has to be stopped
    // here.
    if (startParameters.game)
        sendFailure(startParameters.game, failureReason(result), QVariantMap());
}

void GameApi::onLoginStatusChanged(bool loggedIn)
{
    // A login sends nothing by itself: the page has to call sendInitialGameInformation to get its
    // list.
    if (loggedIn)
        return;
    // The next user's page holds nothing of this user's games.
    m_cache.clear();
    // Closes the gate in sendGameInformation, so the next session gets no partial messages before
    // its own full list.
    m_initialInformationSent = false;
}

// For reports that know their operation and status: both are taken from the caller, not read from
// the game. Actions are left out; they go with state changes, failures and the full list.
void GameApi::sendOperationStatus(const IGame* game, Operation operation, Status status)
{
    sendGameInformation(GameInformationMessage(game)
                            .setOperation(operation)
                            .setStatus(status)
                            .setMessage(game, FailureReason::None, QVariantMap())
                            .toMap());
}

void GameApi::sendProgress(const IGame* game, qint64 current, qint64 total, qint64 speed)
{
    sendGameInformation(GameInformationMessage(game).setProgress(current, total, speed).toMap());
}

void GameApi::sendFailure(const IGame* game, FailureReason::Reason reason, const QVariantMap& messageValues)
{
    // Sets Error and the actions now possible, but no operation, as the callers know only the
    // reason. Progress is left alone too: the patching and installation handlers reset it
    // themselves, while a failed start does not.
    sendGameInformation(
        GameInformationMessage(game)
            .setStatus(Status::Error)
            .setActions(GameInformationMessage::actionsFromTransitions(game->gameStateMachine()->availableActions()))
            .setMessage(game, reason, messageValues)
            .toMap());
}

void GameApi::sendAborted(const IGame* game)
{
    // The processing queue does not say which operation was aborted, so it is read from the game,
    // while the status is fixed to Aborted.
    sendGameInformation(GameInformationMessage(game)
                            .setStatus(Status::Aborted)
                            .setOperation(game)
                            .setMessage(game, FailureReason::None, QVariantMap())
                            .toMap());
}

// Builds the starting picture that later messages are compared with. Running accounts and progress
// are not set here; they come only with their own reports.
QVariantMap GameApi::buildFullGameInformation(const IGame* game)
{
    QVariantMap message
        = GameInformationMessage(game)
              .setBranch(game->branch())
              .setOperation(game)
              .setStatus(game)
              .setKnownBranches(game)
              .setHints(game)
              .setActions(GameInformationMessage::actionsFromTransitions(game->gameStateMachine()->availableActions()))
              .toMap();
    // The only place that stores a full message, so the cache must be filled here before diff has
    // anything to compare with.
    m_cache.remember(message);
    return message;
}

// The single way out for partial messages. Those that come too early or after a logout are
// dropped, not queued; the next full list reads the games afresh and makes up for them.
void GameApi::sendGameInformation(const QVariantMap& message)
{
    if (!m_initialInformationSent || !isLoggedIn())
        return;
    // A report that repeats what the page already holds is reduced to an empty map and sends
    // nothing.
    const QVariantMap reduced = m_cache.diff(message);
    // The signal carries a list of messages, so a single one is wrapped to have the same form as
    // the full update.
    if (!reduced.isEmpty())
        emit gameInformationChanged(QVariantList { QVariant(reduced) });
}

// Only the ids of the accounts go to the page; a game that is not running under any account gives
// an empty list. The module lookup may throw, which the caller catches.
QStringList GameApi::runningGameAccountIds(const IGame* game) const
{
    QStringList ids;
    const QList<GameAccount> accounts
        = ModuleRegistry::instance()->getModule<IRunningGameModule>()->runningGameAccounts(game);
    for (const GameAccount& account : accounts)
        ids << account.id;
    return ids;
}

}

#include "moc_GameApi.cpp"
