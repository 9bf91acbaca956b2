/*
 * Declares the navigation module that turns the two show requests into signals; it has no fields,
 * so requests cannot influence one another.
 */
#pragma once

#include "client/modules/shell/navigation/INavigationModule.h"

class NavigationModule : public INavigationModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit NavigationModule(QObject* parent = nullptr);

public slots:
    void showFrontPage(Navigation::PageType pageType, const QString& productName) override;
    void showGamePage(const IGame* game, Navigation::PageType pageType) override;
};
