#pragma once

// A navigation module that only announces the requests it is asked for; the real module belongs to the desktop
// shell's tray and command-line roads.

#include "client/modules/shell/navigation/INavigationModule.h"

class TestNavigationModule : public INavigationModule
{
    Q_OBJECT
public:
    using INavigationModule::INavigationModule;

    void showFrontPage(Navigation::PageType pageType, const QString& productName) override
    {
        emit frontPageRequested(pageType, productName);
    }
    void showGamePage(const IGame* game, Navigation::PageType pageType) override
    {
        emit gamePageRequested(game, pageType);
    }
};
