#pragma once

#include "client/modules/shell/navigation/PageType.h"

#include <QString>

class IGame;

// The game and page that the command line asked for. The main window keeps it until the page is ready and the
// player is logged in, then asks the page to open it.
struct GameContext
{
    // Null for a front page.
    const IGame* game = nullptr;
    Navigation::PageType pageType = Navigation::None;
    // For a front page; may be empty.
    QString productName;
};
