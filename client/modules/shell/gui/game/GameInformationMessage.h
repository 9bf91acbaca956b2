#pragma once

#include "client/modules/patching/FailureReason.h"
#include "client/modules/shell/gui/game/GameInformationMessageEnums.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class IGame;

namespace Gui::Game {

// Builds the page's message about one game: a map that holds "id", "gameId" and "region" (when the game has
// one) and whichever of the other keys the caller sets. Enumerated values travel as their key names.
class GameInformationMessage
{
public:
    using Operation = GameInformationMessageEnums::Operation;
    using Status = GameInformationMessageEnums::Status;
    using Hint = GameInformationMessageEnums::Hint;

    explicit GameInformationMessage(const IGame* game);

    GameInformationMessage& setBranch(const QString& branch);
    GameInformationMessage& setKnownBranches(const IGame* game);
    GameInformationMessage& setOperation(Operation operation);
    // The operation of the game's state; left out (with a log line) when it cannot be told.
    GameInformationMessage& setOperation(const IGame* game);
    GameInformationMessage& setStatus(Status status);
    // The status of the game's state; left out (with a log line) for a state without one.
    GameInformationMessage& setStatus(const IGame* game);
    GameInformationMessage& setActions(const QStringList& actions);
    GameInformationMessage& setHints(const IGame* game);
    // With the reason None, a game in error keeps the failure the page shows: nothing is written then.
    GameInformationMessage& setMessage(const IGame* game, FailureReason::Reason reason, const QVariantMap& values);
    GameInformationMessage& setProgress(qint64 current, qint64 total, qint64 speed);
    GameInformationMessage& setRunningAccounts(const QStringList& accounts);

    QVariantMap toMap() const { return m_message; }

    static Operation fetchGameOperation(const IGame* game);
    // Throws Exceptions::Parameter::Invalid for a state without status.
    static Status fetchGameStatus(const IGame* game);
    // The two tables by state value; None and nothing for a value outside them.
    static Operation operationForState(int state);
    static std::optional<Status> statusForState(int state);
    // The page actions that transitions on these signals (signatures such as "install()") allow, each once.
    static QStringList actionsFromTransitions(const QVariantList& signatures);

private:
    QVariantMap m_message;
};

}
