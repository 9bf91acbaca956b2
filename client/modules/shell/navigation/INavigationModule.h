#pragma once

#include "client/modules/shell/navigation/PageType.h"
#include "shared/module/Module.h"

#include <QString>

class IGame;

// Where other parts of the client (the tray menu, the command line) ask the page to open one of its pages. The
// requests are announced on the main thread; the page object "navigationService" passes them on to the page.
class INavigationModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    virtual void showFrontPage(Navigation::PageType pageType, const QString& productName) = 0;
    virtual void showGamePage(const IGame* game, Navigation::PageType pageType) = 0;

signals:
    void frontPageRequested(Navigation::PageType pageType, const QString& productName);
    void gamePageRequested(const IGame* game, Navigation::PageType pageType);
};
