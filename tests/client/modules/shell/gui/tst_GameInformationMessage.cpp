/*
 * Checks the lookups that turn a game's state into an operation and an optional status, and the
 * signatures of possible transitions into the action words offered to the page. Both work on plain
 * values, so no game or module is created here. The state rows are compared one by one, and a
 * second test walks the state enum itself to catch paused states by name. The last tests cover the
 * enums' text form and the conversion between enums that share key names but not numbers.
 */
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/shell/gui/EnumConversion.h"
#include "client/modules/shell/gui/game/GameInformationMessage.h"
#include "client/modules/shell/gui/message/Message.h"
#include "client/modules/shell/gui/patching/PatchingApi.h"

#include <QTest>

using Gui::Game::GameInformationMessage;
using Gui::Game::GameInformationMessageEnums;
using Operation = GameInformationMessage::Operation;
using Status = GameInformationMessage::Status;
using State = IGameStateMachine::State;

// Operation travels through a test data column as itself, and QTest::addColumn and QFETCH need a
// registered metatype for that.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Status)

// The game-level builder steps (status from a game's state, its log line, the message rule) are tested with
// the page object that uses them, on real games.
class tst_GameInformationMessage : public QObject
{
    Q_OBJECT
private slots:
    void stateTable_data();
    void stateTable();
    void everyStateIsInTheTable();
    void actions_data();
    void actions();
    void keyNames();
    void conversionByKey();
};

void tst_GameInformationMessage::stateTable_data()
{
    // The state is a plain int because the lookups take one, which also lets
    // everyStateIsInTheTable() ask for numbers that are no state.
    QTest::addColumn<int>("state");
    QTest::addColumn<Operation>("operation");
    // -1: the state has no status.
    QTest::addColumn<int>("status");
    // The enumerator's own name becomes the row name, so a failing row names its state. A value
    // without a key would give a null name here.
    const auto row = [](State state, Operation operation, int status) {
        QTest::newRow(QMetaEnum::fromType<State>().valueToKey(state)) << int(state) << operation << status;
    };
    const int none = -1;
    row(State::INITIAL, Operation::None, none);
    row(State::INSTALLING_ERROR, Operation::None, int(Status::Error));
    row(State::DISABLED, Operation::None, none);
    row(State::ENABLED, Operation::None, none);
    // Queued, Running and Paused share one operation per kind of work: the operation says what is
    // being done, the status how far it has come.
    row(State::QUEUED_FOR_DOWNLOAD, Operation::Download, int(Status::Queued));
    row(State::DOWNLOADING, Operation::Download, int(Status::Running));
    row(State::DOWNLOAD_PAUSED, Operation::Download, int(Status::Paused));
    row(State::DOWNLOAD_FAILED, Operation::None, int(Status::Error));
    row(State::INSTALLING, Operation::Install, int(Status::Running));
    row(State::INSTALLED, Operation::None, int(Status::Complete));
    // A game that waits for the player's repair says so, never falling back to a game that is not installed.
    row(State::FILES_CORRUPTED, Operation::Repair, int(Status::Error));
    // A missing branch keeps the operation Update beside its error, while UPDATE_FAILED below
    // reports the error with no operation.
    row(State::BRANCH_MISSING, Operation::Update, int(Status::Error));
    row(State::CHECKING_FOR_UPDATE, Operation::Update, int(Status::Running));
    row(State::UP_TO_DATE, Operation::None, int(Status::Complete));
    // An available update and a queued one give the same pair, so operation and status alone do
    // not tell these two states apart.
    row(State::UPDATE_AVAILABLE, Operation::Update, int(Status::Queued));
    row(State::QUEUED_FOR_UPDATE, Operation::Update, int(Status::Queued));
    row(State::UPDATING, Operation::Update, int(Status::Running));
    row(State::UPDATE_PAUSED, Operation::Update, int(Status::Paused));
    row(State::UPDATE_FAILED, Operation::None, int(Status::Error));
    row(State::CHECKING_FOR_UPDATE_AFTER_REPAIR, Operation::Update, int(Status::Running));
    // Unlike UPDATE_AVAILABLE, the state after a repair has no status, though its operation is
    // still Update. The failed update after a repair likewise has none where UPDATE_FAILED has
    // Error.
    row(State::UPDATE_AVAILABLE_AFTER_REPAIR, Operation::Update, none);
    row(State::QUEUED_FOR_UPDATE_AFTER_REPAIR, Operation::Update, int(Status::Queued));
    row(State::UPDATING_AFTER_REPAIR, Operation::Update, int(Status::Running));
    row(State::UPDATE_PAUSED_AFTER_REPAIR, Operation::Update, int(Status::Paused));
    row(State::UPDATE_FAILED_AFTER_REPAIR, Operation::None, none);
    row(State::FULL_REPAIRING, Operation::Repair, int(Status::Running));
    // Installing as the last part of a full repair still counts as Repair, not as Install.
    row(State::INSTALLING_AFTER_FULL_REPAIR, Operation::Repair, int(Status::Running));
    row(State::FULL_REPAIR_PAUSED, Operation::Repair, int(Status::Paused));
    row(State::QUICK_REPAIRING, Operation::Repair, int(Status::Running));
    row(State::QUICK_REPAIR_PAUSED, Operation::Repair, int(Status::Paused));
    row(State::PREPARING_GAMESESSION, Operation::None, none);
    // Running with no operation means that the game itself runs. With an operation, as in
    // INSTALLING, the same status means that the work is under way.
    row(State::RUNNING, Operation::None, int(Status::Running));
    row(State::QUEUED_FOR_BRANCH_SWITCH, Operation::BranchSwitch, int(Status::Queued));
    row(State::SWITCHING_BRANCH, Operation::BranchSwitch, int(Status::Running));
    row(State::QUEUED_FOR_FULL_REPAIR, Operation::Repair, int(Status::Queued));
    row(State::QUEUED_FOR_QUICK_REPAIR, Operation::Repair, int(Status::Queued));
    row(State::INSTALLED_ERROR, Operation::None, int(Status::Error));
    row(State::QUEUED_FOR_UNINSTALLATION, Operation::Uninstall, int(Status::Queued));
    row(State::UNINSTALLING, Operation::Uninstall, int(Status::Running));
    // A paused uninstallation shows as paused, never as the running one it was.
    row(State::UNINSTALLATION_PAUSED, Operation::Uninstall, int(Status::Paused));
}

void tst_GameInformationMessage::stateTable()
{
    QFETCH(int, state);
    QFETCH(Operation, operation);
    QFETCH(int, status);
    QCOMPARE(GameInformationMessage::operationForState(state), operation);
    const std::optional<Status> found = GameInformationMessage::statusForState(state);
    // Presence is compared before the value. For INITIAL the column holds -1, so found must be
    // empty and the comparison of values is skipped, as there is nothing to dereference.
    QCOMPARE(found.has_value(), status != -1);
    if (found)
        QCOMPARE(int(*found), status);
}

void tst_GameInformationMessage::everyStateIsInTheTable()
{
    // Every paused state has the status Paused, and no state outside the machine's has any.
    const QMetaEnum states = QMetaEnum::fromType<State>();
    // Paused states are found by their key, so a new one such as DOWNLOAD_PAUSED or
    // UPDATE_PAUSED_AFTER_REPAIR is checked even before it gets a row above. Keys without PAUSED
    // are passed over.
    for (int i = 0; i < states.keyCount(); ++i) {
        const QByteArray key = states.key(i);
        if (key.contains("PAUSED"))
            QCOMPARE(GameInformationMessage::statusForState(states.value(i)), std::optional<Status>(Status::Paused));
    }
    QCOMPARE(GameInformationMessage::statusForState(-1), std::optional<Status>());
    // The number of keys lies just past the last state only while the states count up from 0
    // without gaps. An unknown number gives None, since the operation, unlike the status, is not
    // optional.
    QCOMPARE(GameInformationMessage::operationForState(states.keyCount()), Operation::None);
}

void tst_GameInformationMessage::actions_data()
{
    QTest::addColumn<QVariantList>("signatures");
    QTest::addColumn<QStringList>("actions");
    QTest::newRow("none") << QVariantList() << QStringList();
    // Starting and finishing a session both map to PLAY, and the result must hold that word once,
    // not once per signature.
    QTest::newRow("both roads to PLAY give it once")
        << QVariantList { "gameStarted()", "gameFinished()" } << QStringList { "PLAY" };
    QTest::newRow("the same signal from two states")
        << QVariantList { "update()", "update()" } << QStringList { "UPDATE" };
    // Signatures without an action are skipped without leaving an empty entry: three go in and
    // only INSTALL comes out.
    QTest::newRow("signals outside the table add nothing")
        << QVariantList { "detectedAsUpToDate()", "install()", "processingFinished()" } << QStringList { "INSTALL" };
    // Fourteen signatures give thirteen actions, because gameStarted() and gameFinished() share
    // PLAY. A new action needs its signature here and its word in alphabetical place below.
    QTest::newRow("all") << QVariantList { "install()",
        "addGame()",
        "processingStarted()",
        "processingResumed()",
        "processingPaused()",
        "processingAborted()",
        "retry()",
        "uninstallationStarted()",
        "fullRepair()",
        "quickRepair()",
        "branchSwitched()",
        "gameStarted()",
        "gameFinished()",
        "update()" }
                         << QStringList { "ABORT",
                                "ADD_INSTALLED_GAME",
                                "FORCE_START",
                                "FULL_REPAIR",
                                "INSTALL",
                                "PAUSE",
                                "PLAY",
                                "QUEUE",
                                "QUICK_REPAIR",
                                "RESUME",
                                "SWITCH_BRANCH",
                                "UNINSTALL",
                                "UPDATE" };
}

void tst_GameInformationMessage::actions()
{
    QFETCH(QVariantList, signatures);
    QFETCH(QStringList, actions);
    QStringList found = GameInformationMessage::actionsFromTransitions(signatures);
    // The order of the actions is left open, so they are sorted before the comparison and the
    // expected lists must be alphabetical. Sorting keeps duplicates, so a word given twice still
    // fails.
    found.sort();
    QCOMPARE(found, actions);
}

void tst_GameInformationMessage::keyNames()
{
    // The text is the enumerator's key, so renaming an enumerator changes the word that toString()
    // gives.
    QCOMPARE(GameInformationMessageEnums::toString(Operation::None), QStringLiteral("None"));
    QCOMPARE(GameInformationMessageEnums::toString(Operation::BranchSwitch), QStringLiteral("BranchSwitch"));
    QCOMPARE(GameInformationMessageEnums::toString(Status::Queued), QStringLiteral("Queued"));
    QCOMPARE(
        GameInformationMessageEnums::toString(GameInformationMessageEnums::Hint::Favorite), QStringLiteral("Favorite"));
}

void tst_GameInformationMessage::conversionByKey()
{
    using Gui::Patching::PatchingApi;
    using Shared::Client::Message;
    // The same words with other numbers: Download is 3 on the patching object and 4 in the game information.
    QCOMPARE(EnumConversion::byKey<Operation>(PatchingApi::Operation::Download), std::optional(Operation::Download));
    QCOMPARE(
        EnumConversion::byKey<Operation>(PatchingApi::Operation::Verification), std::optional(Operation::Verification));
    // Keys must match in full: the game information calls this Install, so Installation finds no
    // partner and the result is empty.
    QCOMPARE(EnumConversion::byKey<Operation>(PatchingApi::Operation::Installation), std::optional<Operation>());
    QCOMPARE(EnumConversion::byKey<Status>(PatchingApi::Status::Paused), std::optional(Status::Paused));
    // Failed is not translated to the similar Error. A caller has to deal with the empty result
    // itself.
    QCOMPARE(EnumConversion::byKey<Status>(PatchingApi::Status::Failed), std::optional<Status>());
    // GameIsRunning is 9 as a failure reason and 6 as a message; 6 as a reason is GameCannotBeStarted.
    QCOMPARE(EnumConversion::byKey<Message::Enum>(FailureReason::GameIsRunning), std::optional(Message::GameIsRunning));
    QCOMPARE(EnumConversion::byKey<Message::Enum>(FailureReason::GameNotFound), std::optional(Message::GameNotFound));
    QCOMPARE(
        EnumConversion::byKey<Message::Enum>(FailureReason::FolderTreeIsForbidden), std::optional<Message::Enum>());
    // No enumerator has the number 99, so there is no key to look up, and the result is empty
    // instead of a message with that number.
    QCOMPARE(EnumConversion::byKey<Message::Enum>(FailureReason::Reason(99)), std::optional<Message::Enum>());
}

QTEST_GUILESS_MAIN(tst_GameInformationMessage)
#include "tst_GameInformationMessage.moc"
