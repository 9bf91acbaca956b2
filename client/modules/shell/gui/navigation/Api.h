#pragma once

#include "client/modules/shell/gui/GameContext.h"
#include "client/modules/shell/navigation/PageType.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

class IGame;

namespace Gui::Navigation {

// The page object "navigationService": tells the page which page to open, for the navigation module's requests
// and for the game context once the page is ready.
class Api : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit Api(QObject* parent = nullptr);

    // Nothing for a context without page.
    void emitPageRequest(const GameContext& context);
    // "library" or "shop"; throws Exceptions::Parameter::Invalid for any other value.
    static QString pageTypeToString(::Navigation::PageType pageType);

signals:
    void showPageRequested(const QVariantMap& pageRequest);

private slots:
    void emitFrontPageRequest(::Navigation::PageType pageType, const QString& productName);
    void emitGamePageRequest(const IGame* game, ::Navigation::PageType pageType);

private:
    void connectNavigationModule();
};

}
