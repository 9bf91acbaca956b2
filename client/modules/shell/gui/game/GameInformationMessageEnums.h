#pragma once

#include <QObject>

namespace Gui::Game {

// The enumerations whose key names the game information messages carry; the page never sees their numbers.
class GameInformationMessageEnums : public QObject
{
    Q_OBJECT
public:
    // Scoped: each of the three has its own "None".
    enum class Hint : int {
        None = 0,
        Favorite = 1,
    };
    Q_ENUM(Hint)

    enum class Operation : int {
        None = 0,
        Update = 1,
        Repair = 2,
        Verification = 3,
        Download = 4,
        Install = 5,
        BranchSwitch = 6,
        Uninstall = 7,
    };
    Q_ENUM(Operation)

    enum class Status : int {
        None = 0,
        Queued = 1,
        Running = 2,
        Paused = 3,
        Error = 4,
        Aborted = 5,
        Complete = 6,
    };
    Q_ENUM(Status)

    using QObject::QObject;

    // The key names, as the page reads them.
    static QString toString(Hint hint);
    static QString toString(Operation operation);
    static QString toString(Status status);
};

}
