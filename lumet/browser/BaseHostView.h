#pragma once

#include "lumet/browser/DevelopmentSettings.h"
#include "lumet/browser/window/base/DraggableRegion.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <string>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace lumet {

class BaseHandler;

// Owns the one browser of a host window: its page (a BaseHandler) and the widget that shows it inside the window.
// It creates them, carries out the browser-level operations the window needs and passes the browser's events on
// as signals, which the window connects to. Everything runs on the UI thread (the Qt main thread).
//
// A context menu exists only when the development settings enable the developer tools; it then offers to show and
// to close them.
class BaseHostView : public QObject
{
    Q_OBJECT
public:
    BaseHostView(QWebEngineProfile* profile,
        const DevelopmentSettings& development,
        const QUrl& startUrl,
        QObject* parent = nullptr);
    ~BaseHostView() override;

    // Creates page and widget (a child of the parent with the given bounds) and loads the start URL. Once.
    void CreateBrowser(QWidget* parent, const QRect& bounds, const QColor& background);
    // Shows the developer tools of the inspected page in a widget of this view's own, inside the parent.
    void ShowDevTools(QWidget* parent, const QRect& bounds, QWebEnginePage* inspected);

    // The page: a BaseHandler for a browser, a plain page for developer tools; null before and after.
    QWebEnginePage* GetBrowser() const;
    QWebEngineView* GetBrowserWindowHandle() const;
    void SetBrowserBounds(int x, int y, int width, int height);
    void HideBrowser();
    void ShowBrowser();
    void SetBrowserFocus(bool focus);
    // Starts closing the browser: with force at once, else the page may refuse (beforeunload). False when there
    // is no browser or it is closing already.
    bool TryCloseBrowser(bool force);
    void NotifyMoveOrResizeStarted();
    void SendWebChannelMessage(const std::string& json);
    const DevelopmentSettings* GetDevelopmentSettings() const;

    static constexpr int showDevToolsCommand = 26500;
    static constexpr int closeDevToolsCommand = 26501;
    static inline const QString showDevToolsText = QStringLiteral("&Show DevTools");
    static inline const QString closeDevToolsText = QStringLiteral("Close DevTools");

signals:
    void browserCreated();
    void browserClosing();
    // Page and widget are gone.
    void browserClosed();
    void loadStarted();
    void loadEnded(int httpStatusCode);
    void loadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward);
    void titleChanged(std::string title);
    void consoleMessage(int level, std::string message, std::string source, int line);
    void webChannelMessage(std::string json);
    void draggableRegionsChanged(const lumet::DraggableRegions& regions);
    void devToolsRequested(QWebEnginePage* browser);
    void devToolsCloseRequested(QWebEnginePage* browser);
    // The package's page asked to close its window (window.close()) without being asked first: the window treats it
    // as the user's close button, so that the client's close behaviour decides.
    void pageCloseRequested();

private:
    void createView(QWidget* parent, const QRect& bounds);
    void closeBrowser();
    void onWindowCloseRequested();

    QPointer<QWebEngineProfile> m_profile;
    const DevelopmentSettings m_development;
    const QUrl m_startUrl;
    bool m_closing = false;
    // A polite close is under way: the page's agreement to it ends the browser.
    bool m_closeAsked = false;
    QPointer<QWebEnginePage> m_browser;
    QPointer<QWebEngineView> m_widget;
};

}
