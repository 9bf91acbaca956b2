#pragma once

#include <QMetaType>

// Whether a game's updates are queued as soon as the periodic check finds them. Stored per game as an integer;
// a value other than these two is carried unchanged and behaves like UpdateOnRequest.
enum GameUpdatePolicy : int {
    UpdateAutomatically = 0,
    // Updates wait for the user. A game turns to it when its automatic update is aborted, until the client
    // starts again.
    UpdateOnRequest = 1,
};

Q_DECLARE_METATYPE(GameUpdatePolicy)
