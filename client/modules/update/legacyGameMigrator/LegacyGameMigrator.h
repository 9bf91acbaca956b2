#pragma once

#include "shared/logging/ObjectLogContext.h"

// Adopts the installations of the publisher's earlier client's seven titles, once per start while the client
// loads: after the application modules exist and before the main window is shown. Each title runs in turn; a
// failure of one (the launcher service not answering, a module missing) is logged and the next title goes on,
// and the client's start never ends for it. Games whose object the game manager delivers later are adopted then.
class LegacyGameMigrator
{
public:
    static void migrate();
};
