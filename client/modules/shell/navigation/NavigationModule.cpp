/*
 * Answers each page request by emitting the matching signal at once with the same arguments;
 * nothing is stored, so a request without a connected receiver is lost.
 */
#include "client/modules/shell/navigation/NavigationModule.h"

NavigationModule::NavigationModule(QObject* parent)
    : INavigationModule(parent)
{
    qRegisterMetaType<Navigation::PageType>("PageType");
}

void NavigationModule::showFrontPage(Navigation::PageType pageType, const QString& productName)
{
    emit frontPageRequested(pageType, productName);
}

void NavigationModule::showGamePage(const IGame* game, Navigation::PageType pageType)
{
    emit gamePageRequested(game, pageType);
}

#include "moc_NavigationModule.cpp"
