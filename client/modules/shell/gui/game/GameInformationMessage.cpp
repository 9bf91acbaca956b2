/*
 * Turns the state of a game's machine into the values the page shows. Two fixed tables do the
 * translation: one gives an operation and perhaps a status for a state, the other gives button
 * names for the signals that have transitions. The setters fill one map and return the object, so
 * calls can be chained, and a key that is set twice keeps the later value. Given a game,
 * setOperation() and setStatus() each read its state at the moment of the call, so a state change
 * between the two shows in the second only.
 */
#include "client/modules/shell/gui/game/GameInformationMessage.h"

#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/shell/gui/game/GameInformationKeys.h"
#include "shared/exceptions/Parameter.h"
#include "shared/logging/Logging.h"

#include <QHash>
#include <QMap>
#include <QSet>

namespace Gui::Game {

namespace {

using Operation = GameInformationMessage::Operation;
using Status = GameInformationMessage::Status;
using State = IGameStateMachine::State;

// One row of the state table. A missing status differs from Status::None: it leaves the key out of
// the message, while None would be sent as a value.
struct StateRow
{
    Operation operation;
    // Nothing for the states that show no status: the page keeps the status it has.
    std::optional<Status> status;
};

// What the page shows for each state of a game's machine. Every paused state has the status Paused, so that the
// page never goes on showing a paused job as running.
const QHash<int, StateRow>& stateTable()
{
    // Built on the first call and shared from then on. A state that is missing here is treated as
    // Operation::None without a status, so a new state needs its own row to be seen by the page.
    // DOWNLOADING, for example, gives Download and Running, while DOWNLOAD_FAILED drops the
    // operation and gives None and Error.
    static const QHash<int, StateRow> table {
        { State::INITIAL, { Operation::None, std::nullopt } },
        { State::INSTALLING_ERROR, { Operation::None, Status::Error } },
        { State::DISABLED, { Operation::None, std::nullopt } },
        { State::ENABLED, { Operation::None, std::nullopt } },
        { State::QUEUED_FOR_DOWNLOAD, { Operation::Download, Status::Queued } },
        { State::DOWNLOADING, { Operation::Download, Status::Running } },
        { State::DOWNLOAD_PAUSED, { Operation::Download, Status::Paused } },
        { State::DOWNLOAD_FAILED, { Operation::None, Status::Error } },
        { State::INSTALLING, { Operation::Install, Status::Running } },
        { State::INSTALLED, { Operation::None, Status::Complete } },
        // A repair that changed files failed, or did not complete: the game waits for the player's repair, and the
        // page says so rather than falling back to a game that is not installed.
        { State::FILES_CORRUPTED, { Operation::Repair, Status::Error } },
        { State::BRANCH_MISSING, { Operation::Update, Status::Error } },
        { State::CHECKING_FOR_UPDATE, { Operation::Update, Status::Running } },
        { State::UP_TO_DATE, { Operation::None, Status::Complete } },
        { State::UPDATE_AVAILABLE, { Operation::Update, Status::Queued } },
        { State::QUEUED_FOR_UPDATE, { Operation::Update, Status::Queued } },
        { State::UPDATING, { Operation::Update, Status::Running } },
        { State::UPDATE_PAUSED, { Operation::Update, Status::Paused } },
        { State::UPDATE_FAILED, { Operation::None, Status::Error } },
        { State::CHECKING_FOR_UPDATE_AFTER_REPAIR, { Operation::Update, Status::Running } },
        { State::UPDATE_AVAILABLE_AFTER_REPAIR, { Operation::Update, std::nullopt } },
        { State::QUEUED_FOR_UPDATE_AFTER_REPAIR, { Operation::Update, Status::Queued } },
        { State::UPDATING_AFTER_REPAIR, { Operation::Update, Status::Running } },
        { State::UPDATE_PAUSED_AFTER_REPAIR, { Operation::Update, Status::Paused } },
        { State::UPDATE_FAILED_AFTER_REPAIR, { Operation::None, std::nullopt } },
        { State::FULL_REPAIRING, { Operation::Repair, Status::Running } },
        { State::INSTALLING_AFTER_FULL_REPAIR, { Operation::Repair, Status::Running } },
        { State::FULL_REPAIR_PAUSED, { Operation::Repair, Status::Paused } },
        { State::QUICK_REPAIRING, { Operation::Repair, Status::Running } },
        { State::QUICK_REPAIR_PAUSED, { Operation::Repair, Status::Paused } },
        { State::PREPARING_GAMESESSION, { Operation::None, std::nullopt } },
        { State::RUNNING, { Operation::None, Status::Running } },
        { State::QUEUED_FOR_BRANCH_SWITCH, { Operation::BranchSwitch, Status::Queued } },
        { State::SWITCHING_BRANCH, { Operation::BranchSwitch, Status::Running } },
        { State::QUEUED_FOR_FULL_REPAIR, { Operation::Repair, Status::Queued } },
        { State::QUEUED_FOR_QUICK_REPAIR, { Operation::Repair, Status::Queued } },
        { State::INSTALLED_ERROR, { Operation::None, Status::Error } },
        { State::QUEUED_FOR_UNINSTALLATION, { Operation::Uninstall, Status::Queued } },
        { State::UNINSTALLING, { Operation::Uninstall, Status::Running } },
        { State::UNINSTALLATION_PAUSED, { Operation::Uninstall, Status::Paused } },
    };
    return table;
}

// The buttons the page may offer while the machine has a transition on the signal.
const QMap<QString, QStringList>& actionTable()
{
    // The keys have to match the signature strings handed to actionsFromTransitions() letter for
    // letter, parentheses included. gameStarted() and gameFinished() both lead to PLAY, so either
    // transition alone is enough to offer it.
    static const QMap<QString, QStringList> table {
        { QStringLiteral("install()"), { QStringLiteral("INSTALL") } },
        { QStringLiteral("addGame()"), { QStringLiteral("ADD_INSTALLED_GAME") } },
        { QStringLiteral("processingStarted()"), { QStringLiteral("FORCE_START") } },
        { QStringLiteral("processingResumed()"), { QStringLiteral("RESUME") } },
        { QStringLiteral("processingPaused()"), { QStringLiteral("PAUSE") } },
        { QStringLiteral("processingAborted()"), { QStringLiteral("ABORT") } },
        { QStringLiteral("retry()"), { QStringLiteral("QUEUE") } },
        { QStringLiteral("uninstallationStarted()"), { QStringLiteral("UNINSTALL") } },
        { QStringLiteral("fullRepair()"), { QStringLiteral("FULL_REPAIR") } },
        { QStringLiteral("quickRepair()"), { QStringLiteral("QUICK_REPAIR") } },
        { QStringLiteral("branchSwitched()"), { QStringLiteral("SWITCH_BRANCH") } },
        { QStringLiteral("gameStarted()"), { QStringLiteral("PLAY") } },
        { QStringLiteral("gameFinished()"), { QStringLiteral("PLAY") } },
        { QStringLiteral("update()"), { QStringLiteral("UPDATE") } },
    };
    return table;
}

// Passes the state on as an int, the key type of the state table; the game and its machine must
// exist.
int currentState(const IGame* game)
{
    return game->gameStateMachine()->currentState();
}

}

// The game must not be null, as it is dereferenced at once. The value under Keys::id is the one
// GameInformationCache files its entries by.
GameInformationMessage::GameInformationMessage(const IGame* game)
{
    m_message.insert(Keys::id, makeGameIdString(game));
    m_message.insert(Keys::gameId, game->platformGameId());
    if (!game->region().isEmpty())
        m_message.insert(Keys::region, game->region());
}

GameInformationMessage& GameInformationMessage::setBranch(const QString& branch)
{
    m_message.insert(Keys::branch, branch);
    return *this;
}

GameInformationMessage& GameInformationMessage::setKnownBranches(const IGame* game)
{
    m_message.insert(Keys::knownBranches, game->knownBranches());
    return *this;
}

GameInformationMessage& GameInformationMessage::setOperation(Operation operation)
{
    m_message.insert(Keys::operation, GameInformationMessageEnums::toString(operation));
    return *this;
}

GameInformationMessage& GameInformationMessage::setOperation(const IGame* game)
{
    LOG_USE_LOGGER("GameInformationMessage");
    try {
        setOperation(fetchGameOperation(game));
    } catch (const Exception& error) {
        LOG_ERROR("Could not set operation: %1", error.message());
    }
    return *this;
}

GameInformationMessage& GameInformationMessage::setStatus(Status status)
{
    m_message.insert(Keys::status, GameInformationMessageEnums::toString(status));
    return *this;
}

GameInformationMessage& GameInformationMessage::setStatus(const IGame* game)
{
    LOG_USE_LOGGER("GameInformationMessage");
    try {
        // fetchGameStatus() throws for a state such as INITIAL; the inner setStatus() is then not
        // reached, so no status is written.
        setStatus(fetchGameStatus(game));
    } catch (const Exception& error) {
        LOG_ERROR("Could not set status: %1", error.message());
    }
    return *this;
}

GameInformationMessage& GameInformationMessage::setActions(const QStringList& actions)
{
    m_message.insert(Keys::actions, actions);
    return *this;
}

GameInformationMessage& GameInformationMessage::setHints(const IGame* game)
{
    QStringList hints;
    // The page gets the hint as FAVORITE, in capitals, unlike operation and status, which keep the
    // spelling of their enum keys.
    if (game->isFavorite())
        hints << GameInformationMessageEnums::toString(Hint::Favorite).toUpper();
    // Written even when the list is empty: a game that is no longer a favorite needs an empty list
    // to replace the earlier one, because merging a message into the cache keeps the old values of
    // keys it lacks.
    m_message.insert(Keys::hints, hints);
    return *this;
}

GameInformationMessage& GameInformationMessage::setMessage(
    const IGame* game, FailureReason::Reason reason, const QVariantMap& values)
{
    // Only the reason None depends on the state. In DOWNLOAD_FAILED, whose status is Error, None
    // returns early and writes nothing; in DOWNLOADING it goes on and writes the name of None with
    // the values. Other reasons are written whatever state the game is in.
    if (reason == FailureReason::None) {
        bool inError = false;
        try {
            // For INITIAL this throws before the assignment, so inError stays false and the text
            // is written.
            inError = fetchGameStatus(game) == Status::Error;
        } catch (const Exception&) {
            // A state without status is not an error the page shows.
        }
        if (inError)
            return *this;
    }
    // Text and values are written as a pair, since the cache carries both over together once it
    // finds the text.
    m_message.insert(Keys::message, FailureReason::toString(reason));
    m_message.insert(Keys::messageValues, values);
    return *this;
}

GameInformationMessage& GameInformationMessage::setProgress(qint64 current, qint64 total, qint64 speed)
{
    m_message.insert(
        Keys::progress, QVariantMap { { Keys::current, current }, { Keys::total, total }, { Keys::speed, speed } });
    return *this;
}

GameInformationMessage& GameInformationMessage::setRunningAccounts(const QStringList& accounts)
{
    m_message.insert(Keys::runningAccounts, accounts);
    return *this;
}

GameInformationMessage::Operation GameInformationMessage::fetchGameOperation(const IGame* game)
{
    // A state outside the table gives None here rather than an exception, unlike in
    // fetchGameStatus().
    return operationForState(currentState(game));
}

GameInformationMessage::Status GameInformationMessage::fetchGameStatus(const IGame* game)
{
    const std::optional<Status> status = statusForState(currentState(game));
    if (!status) {
        // The state's name goes into the exception text, so the log line of setStatus() tells
        // which state had no status.
        const QString state = game->gameStateMachine()->currentStateName();
        throw Exceptions::Parameter::Invalid(QStringLiteral("No status available for current state %1.").arg(state),
            nullptr,
            ZK_SITE,
            QStringLiteral("state"),
            state);
    }
    return *status;
}

GameInformationMessage::Operation GameInformationMessage::operationForState(int state)
{
    // value() returns the fallback row for a state without an entry and does not add one to the
    // shared table.
    return stateTable().value(state, StateRow { Operation::None, std::nullopt }).operation;
}

std::optional<GameInformationMessage::Status> GameInformationMessage::statusForState(int state)
{
    return stateTable().value(state, StateRow { Operation::None, std::nullopt }).status;
}

QStringList GameInformationMessage::actionsFromTransitions(const QVariantList& signatures)
{
    // The set drops duplicates: transitions on gameStarted() and gameFinished() together give PLAY
    // once.
    QSet<QString> actions;
    for (const QVariant& signature : signatures) {
        // A signature outside the table gives an empty list and adds nothing, so other signals of
        // the machine need no filtering before the call.
        for (const QString& action : actionTable().value(signature.toString()))
            actions.insert(action);
    }
    // A QSet has no defined order, so the position of an action in the list carries no meaning.
    return actions.values();
}

}
