/*
 * Connects the browser view's signals to log lines, so that the front end's life can be followed
 * in the client's log. A failed load is logged as an error, the rest at debug level.
 */
#include "client/modules/shell/gui/FrontendViewLog.h"

#include "lumet/browser/QBrowserView.h"
#include "shared/logging/Logging.h"

#include <QUrl>

// The view is both sender and context of each connection, so they all end with it and nothing has
// to be disconnected. A second call for the same view would write each line twice.
void FrontendViewLog::follow(lumet::QBrowserView* view)
{
    // The handlers capture this local logger by value because they run long after the method has
    // returned.
    LOG_USE_LOGGER("FrontendViewLog");
    QObject::connect(
        view, &lumet::QBrowserView::OnBrowserCreated, view, [zkLogger] { LOG_DEBUG("Front end window created"); });
    QObject::connect(
        view, &lumet::QBrowserView::OnBrowserClosed, view, [zkLogger] { LOG_DEBUG("Front end window closed"); });
    QObject::connect(view, &lumet::QBrowserView::OnLoadStart, view, [zkLogger] { LOG_DEBUG("Front end loading"); });
    QObject::connect(view, &lumet::QBrowserView::OnLoadEnd, view, [zkLogger](int httpStatusCode) {
        LOG_DEBUG("Front end loaded with status %1", httpStatusCode);
    });
    // Only the path part of the address is kept with its host: index.html?a=1#b is logged as
    // index.html.
    QObject::connect(view,
        &lumet::QBrowserView::OnLoadError,
        view,
        [zkLogger](int errorCode, const std::string& errorMsg, const std::string& failedUrl) {
            // A query may carry secrets.
            LOG_ERROR("Front end failed to load %1: %2 (%3)",
                QUrl(QString::fromStdString(failedUrl))
                    .toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo),
                QString::fromStdString(errorMsg),
                errorCode);
        });
    QObject::connect(view,
        &lumet::QBrowserView::OnConsoleMessage,
        view,
        [zkLogger](const std::string& message, int, int line, const std::string& source) {
            LOG_DEBUG(
                "Front end console (%1:%2): %3", QString::fromStdString(source), line, QString::fromStdString(message));
        });
}
