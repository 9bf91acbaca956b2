#pragma once

#include "lumet/browser/IBrowserProxyView.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <string>
#include <utility>

class QIcon;
class QWebChannel;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::wstring)

namespace lumet {

class CefChannelTransport;
class ICefBrowserWindow;

// The Qt-side handle of one host window: forwards window operations to it, turns its notifications into signals
// and carries the client's web channel to the page. Without a host window (the host was not initialised when the
// view was made) every window operation does nothing.
//
// The page reaches the view itself as the channel object "__app" (its invokables, its signals and the property
// rendererFallack), and every other object the client registers on the same channel. Objects may be registered
// before or after SetWebChannel; the channel tells the page about them when the page's script connects.
//
// Everything runs on the Qt main thread, except RequestClose, which the host window asks on the engine's UI
// thread.
class QBrowserView : public QObject, public IBrowserProxyView
{
    Q_OBJECT
    // The page's name for the rendering fallback; the misspelling is part of what the page sees.
    Q_PROPERTY(QString rendererFallack READ RendererFallback CONSTANT)
public:
    explicit QBrowserView(QObject* parent = nullptr);
    ~QBrowserView() override;

    void SetVisibleOnCreate(bool visible);
    void SetAllowPreferredSize(bool allow);
    void SetResizable(bool resizable);
    void SetUsePageTitle(bool usePageTitle);
    void SetIcon(const QIcon& icon);
    void SetInitialSize(std::pair<int, int> size);
    void SetMinimumSize(std::pair<int, int> size);
    void SetTitle(std::string title);
    // Hands a web-channel message (JSON text) to the page; dropped without a window.
    void SendWebChannelMessage(std::string json);
    void SetRememberPlacement(bool remember);

    // A positive timeout shows the window that long after CreateBrowser unless something showed it before.
    void SetShowTimeout(int milliseconds);
    // Called by the browser manager when it made the view's host window; the view does not own the window.
    void SetBrowserWindow(ICefBrowserWindow* window);
    ICefBrowserWindow* BrowserWindow() const;
    // Keeps the channel (not owned), registers this view on it as "__app" and connects it to the page. The
    // connection ends when the browser starts closing.
    void SetWebChannel(QWebChannel* channel);
    QWebChannel* WebChannel() const;
    // Sets the start address and creates the browser; starts the show timer.
    void CreateBrowser(std::string url);

    // The user asked to close the window: false lets the window close itself.
    bool RequestClose() override;
    void OnWebChannelMessage(std::string json) override;

    // The page's name for the view on the channel.
    static inline const QString channelName = QStringLiteral("__app");

public slots:
    Q_INVOKABLE virtual void Show();
    virtual QString RendererFallback() const;

public:
    Q_INVOKABLE void SetPreferredSize(int w, int h);
    Q_INVOKABLE void Close();
    Q_INVOKABLE void Minimize();
    Q_INVOKABLE void Maximize();

signals:
    void OnBrowserCreated() override;
    void OnBrowserClosed() override;
    void OnBrowserClosing() override;
    void OnLoadStart() override;
    void OnLoadEnd(int httpStatusCode) override;
    void OnConsoleMessage(std::string message, int level, int line, std::string source) override;
    void OnLoadingStateChanged(bool isLoading, bool canGoBack, bool canGoForward) override;
    void OnLoadError(int errorCode, std::string errorMsg, std::string failedUrl) override;

private:
    QTimer m_showTimer;
    QWebChannel* m_webChannel = nullptr;
    QString m_rendererFallback;
    ICefBrowserWindow* m_window = nullptr;
    CefChannelTransport* m_transport = nullptr;
};

}
