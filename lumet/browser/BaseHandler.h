#pragma once

#include "lumet/browser/window/base/DraggableRegion.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QQueue>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QWebEnginePage>

#include <memory>
#include <string>

namespace lumet {

class DialogHandler;
class MessageRouter;

// The page of a host view's browser and the engine's client for it: what the browser does with pop-ups, links
// meant for other windows, navigations, load errors, a renderer that ends, certificate and authentication
// requests, and the page's own ways to reach the client (the web channel and the query functions).
//
// Only the main frame of the package ("lumet://<start host>/") gets the page-side objects: qt.webChannelTransport,
// cefQuery and cefQueryCancel come from a script of ours that runs in the main world of that frame alone. They
// hand their messages to the client on the console, marked with a key that is made for each page and that no
// other frame can read; the client takes such messages only while the main frame is on the package. Sub-frames,
// other origins and pop-ups get neither the objects nor the key.
//
// The main frame stays on the package: navigations elsewhere that the page starts are refused, and so is a move
// to an entry of the package that a frame of another origin starts (the scheme handler refuses it; the page
// stays). A link that leaves the package opens in the system's browser when it is http, https or mailto, and only
// when the player has just pressed on the package's own page. Pop-ups never open a window of the engine. Scripts
// open them only for a click of the player's (a link with a target is one); the address of a pop-up that the
// package's main frame opened goes to the system's browser by the same rule, that of any other frame nowhere. A
// mail address goes out with its recipients, subject and text alone.
//
// Dialogs (alert, confirm, prompt) are the package's main frame's own; other origins get none. Their titles name
// the page without its query. A close of the window is the package's own too: its window.close() goes through the
// bridge, and the engine's close requests that nobody asked for are ignored. A page opens only a few addresses outside
// within a short time. A failed load of the main frame and a renderer that ends show the load-error page, whose link
// loads the front end again; a failing sub-frame changes nothing, and so does a load of the package's page that the
// engine reports as failed once the page has committed (a navigation it dropped ended it). Certificate errors,
// authentication, quota and permission requests are refused.
class BaseHandler : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit BaseHandler(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~BaseHandler() override;

    MessageRouter* router() const { return m_router.get(); }
    DialogHandler* dialogHandler() const { return m_dialogHandler.get(); }

    // Runs a web-channel message (JSON text) in the main frame, when it is on the package. The first message of an
    // event-loop turn goes at once; those that follow it in the same turn go together when the turn ends.
    void SendWebChannelMessage(const std::string& json);
    void ShowLoadErrorPage();

    // Whether the URL is a page of the package.
    static bool isOnPackage(const QUrl& url);
    // Whether the address is one the system's handler may get: http, https or mailto.
    static bool mayOpenOutside(const QUrl& url);
    // Opens an http, https or mailto address with the system's handler; refuses every other.
    static bool openOutside(const QUrl& url);
    // The address as it goes outside: a mail address keeps only its recipients, subject and text.
    static QUrl outsideAddress(const QUrl& url);
    // The same, for what this page asks: at most a few within a short time.
    bool openOutsideBounded(const QUrl& url);
    static QUrl loadErrorPageUrl();
    // The text with every address in it cut before its query or fragment: what the host hands on to be logged.
    static QString withoutQueries(const QString& text);

    // Console levels as the browser host reports them.
    enum ConsoleLevel {
        ConsoleInfo = 2,
        ConsoleWarning = 3,
        ConsoleError = 4,
    };
    static inline const QString loadErrorPrefix = QStringLiteral("Critical Load Error: ");

signals:
    void consoleMessageReceived(int level, std::string message, std::string source, int line);
    void webChannelMessageReceived(std::string json);
    // The areas of the page that move its window, as its script reported them.
    void draggableRegionsChanged(const lumet::DraggableRegions& regions);
    // The package's main frame asked to close its window (window.close()).
    void closeRequested();

protected:
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber, const QString& sourceID) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
    bool javaScriptPrompt(
        const QUrl& securityOrigin, const QString& message, const QString& defaultValue, QString* result) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

private:
    void installPageScript();
    void refuseRequests();
    void onLoadFinished(bool ok);
    // Whether the main frame shows the package's page that the navigation in flight committed.
    bool showsLoadingPage() const;
    void onRenderProcessTerminated(RenderProcessTerminationStatus status, int exitCode);
    // A message of the page's script, without its key; false when it is none of ours.
    bool handleBridgeMessage(QStringView message);
    void sendPendingWebChannelMessages();
    // Opens the address outside when the player's last input went to the package's main frame itself.
    void openOutsideForOwnInput(const QUrl& url);
    void onSchemeRefused(const QUrl& url);
    // Dialogs are the package's own: those of other origins, and of pages off the package, are not shown.
    bool mayShowDialog(const QUrl& securityOrigin) const;
    QString dialogTitle(const QString& kind) const;

    const QString m_key;
    std::unique_ptr<MessageRouter> m_router;
    std::unique_ptr<DialogHandler> m_dialogHandler;
    // The URL the main frame is loading now, as the client or the page asked for it.
    QUrl m_loadingUrl;
    bool m_refusedNavigation = false;
    // When the navigation to m_loadingUrl went ahead.
    QDateTime m_loadingSince;
    // The page of the last navigation that went ahead has loaded: a failure that the engine reports after that is of a
    // navigation it dropped (one to another program's scheme, say), not the page's.
    bool m_pageRuns = false;
    // Web-channel messages of this event-loop turn after its first, and whether the turn has sent one already.
    QStringList m_pendingWebChannelMessages;
    bool m_webChannelTurnOpen = false;
    // When each of the last addresses opened outside stops counting.
    QQueue<QDeadlineTimer> m_outsideOpens;
};

}
