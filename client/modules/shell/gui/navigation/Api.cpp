/*
 * Turns requests to open a page into one signal that carries a map. The map holds the page's name
 * and either a product name or a game id. Requests arrive from the navigation module's signals or
 * through emitPageRequest(), and both ways end in the same two slots.
 */
#include "client/modules/shell/gui/navigation/Api.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/shell/navigation/INavigationModule.h"
#include "shared/exceptions/Parameter.h"
#include "shared/module/ModuleRegistry.h"

namespace Gui::Navigation {

using ::Navigation::PageType;

Api::Api(QObject* parent)
    : QObject(parent)
{
    connectNavigationModule();
}

void Api::connectNavigationModule()
{
    try {
        // When the module cannot be fetched, the object is still built, and emitPageRequest()
        // works without it.
        auto* navigation = ModuleRegistry::instance()->getModule<INavigationModule>();
        connect(navigation, &INavigationModule::frontPageRequested, this, &Api::emitFrontPageRequest);
        connect(navigation, &INavigationModule::gamePageRequested, this, &Api::emitGamePageRequest);
    } catch (const Exception& error) {
        LOG_ERROR("NavigationApi could not connect to NavigationModule: %1", error.message());
    }
}

QString Api::pageTypeToString(PageType pageType)
{
    switch (pageType) {
    case PageType::Library:
        return QStringLiteral("library");
    case PageType::Shop:
        return QStringLiteral("shop");
    // PageType::None ends up here too.
    default:
        throw Exceptions::Parameter::Invalid(QStringLiteral("Unknown page type."),
            nullptr,
            ZK_SITE,
            QStringLiteral("pageType"),
            QString::number(int(pageType)));
    }
}

void Api::emitFrontPageRequest(PageType pageType, const QString& productName)
{
    try {
        // The map is built before the signal goes out, so an unknown page type throws first and
        // the page receives nothing.
        emit showPageRequested(
            { { QStringLiteral("page"), pageTypeToString(pageType) }, { QStringLiteral("productName"), productName } });
    } catch (const Exception& error) {
        LOG_ERROR("Could not emit front page change request: %1", error.message());
    }
}

void Api::emitGamePageRequest(const IGame* game, PageType pageType)
{
    try {
        emit showPageRequested(
            { { QStringLiteral("page"), pageTypeToString(pageType) }, { QStringLiteral("gameId"), game->idString() } });
    } catch (const Exception& error) {
        LOG_ERROR("Could not emit game page change request: %1", error.message());
    }
}

void Api::emitPageRequest(const GameContext& context)
{
    // None would otherwise reach pageTypeToString() and be logged as an error.
    if (context.pageType == PageType::None)
        return;
    // A game takes precedence: the product name is then ignored.
    if (context.game)
        emitGamePageRequest(context.game, context.pageType);
    else
        emitFrontPageRequest(context.pageType, context.productName);
}

}

#include "moc_Api.cpp"
