#pragma once

#include "lumet/browser/DevelopmentSettings.h"
#include "lumet/browser/ICefBrowserWindow.h"
#include "lumet/browser/window/base/DraggableRegion.h"

#include <QColor>
#include <QCursor>
#include <QEnableSharedFromThis>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QSharedPointer>
#include <QSize>
#include <QUrl>

#include <functional>
#include <string>

class QWebEnginePage;
class QWebEngineProfile;
class QWidget;

namespace lumet {

class BaseHostView;
class DevtoolsHostWindow;
class IBrowserProxyView;
class WindowManager;

// A top-level window with one browser of the host's profile, driven by its Qt view and reporting to it. The common
// part of the host windows: showing, placement, the close protocol, developer tools, the page's draggable areas
// and the notifications; the kinds differ in their frame, their hit testing and how they get their browser.
//
// The engine's UI thread is the Qt main thread here: operations called on another thread are carried there with
// copies of their arguments and return at once. The native window is a top-level QWidget holding the browser; its
// events reach the window object through eventFilter, which stands in for the window procedure.
//
// Closing, politely: the view is asked first (it may keep the window), then open developer tools are closed, then
// the page is asked (its beforeunload may refuse); when the page agrees, browser and native window go and the view
// hears OnBrowserClosed. A forced close skips every question and always ends with the window gone.
class BaseHostWindow : public QObject, public ICefBrowserWindow, public QEnableSharedFromThis<BaseHostWindow>
{
    Q_OBJECT
public:
    // Show commands of ShowWithMode.
    enum ShowMode {
        ShowShow = 0,
        ShowRestore = 1,
        ShowMinimize = 2,
        ShowMaximize = 3,
    };

    // What a point of the window is for, as the window manager's frame would see it.
    enum class HitArea {
        Client,
        Caption,
        Left,
        Right,
        Top,
        TopLeft,
        TopRight,
        Bottom,
        BottomLeft,
        BottomRight,
    };

    // The development layout of "development.ini": developer tools open beside the window, no placement is kept.
    static inline const QString developmentLayout = QStringLiteral("tovi_viewport");
    static inline const QString placementValuePrefix = QStringLiteral("WindowPlacement_");
    static inline const QString placementKey = QStringLiteral("WindowPlacement");

    BaseHostWindow(QWebEngineProfile* profile, const DevelopmentSettings& development);
    ~BaseHostWindow() override;

    void SetProxyView(IBrowserProxyView* view);

    void Show() override;
    void SetVisibleOnCreate(bool visible) override;
    void SetAllowPreferredSize(bool allow) override;
    void SetResizable(bool resizable) override;
    void SetUsePageTitle(bool usePageTitle) override;
    void ShowIfHidden() override;
    void SetIcon(const QIcon& icon) override;
    void SetPreferredSize(int width, int height) override;
    void SetInitialSize(int width, int height) override;
    void SetMinimumSize(int width, int height) override;
    void SetTitle(std::string title) override;
    void SendWebChannelMessage(std::string json) override;
    void SetUrl(std::string url) override;
    void Close() override;
    void SetRememberPlacement(bool remember) override;
    void ToggleMaximize() override;
    void Minimize() override;
    void CreateBrowser(ILumetBrowserSettings* settings) override;

    virtual void Hide();
    // With force the native window and the browser go at once; without, the close protocol runs and may stop.
    virtual void CloseWindow(bool force);
    virtual void ShowWithMode(int mode);
    QWidget* GetWindowHandle() const;
    QWebEnginePage* GetBrowser() const;
    BaseHostView* hostView() const { return m_hostView; }
    virtual void SetOwnerWindow(BaseHostWindow* owner);
    virtual void SetInspectedBrowser(QWebEnginePage* browser);

    // Notifications from the browser.
    void OnBrowserCreated();
    void OnBrowserClosing();
    void OnBrowserClosed();
    void OnTitleChange(const std::string& title);
    void OnLoadingStateChange(bool isLoading, bool canGoBack, bool canGoForward);
    virtual void OnDraggableRegionsChanged(const DraggableRegions& regions);
    void OnLoadStart();
    void OnLoadEnd(int httpStatusCode);
    void OnWebChannelMessage(const std::string& json);
    void OnConsoleMessage(int level, const std::string& message, const std::string& source, int line);

    // Developer tools of this window's browser, in a window of their own; at most one at a time.
    void OpenDevTools(QWebEnginePage* browser);
    void CloseDevTools(QWebEnginePage* browser);
    void OnDevToolsClosed();
    // Opens the developer tools when needed and lays both windows out side by side.
    virtual void ShowDevTools();
    DevtoolsHostWindow* devToolsWindow() const { return m_devToolsWindow.data(); }
    // Where the page moves the window, in client coordinates.
    QRegion draggableRegion() const { return m_draggableRegion; }

    void StartBrowser(WindowManager* windowManager, const QColor& background);
    virtual QString GetWindowClassName() const;

    // Where the placement of this kind of window is stored (under HKEY_CURRENT_USER).
    static QString placementKeyPath();

    // The union of the draggable areas minus the areas cut out of them, in the order given.
    static QRegion draggableRegionOf(const DraggableRegions& regions);
    // The window manager's move and resize edges for an area; none for the client area and the caption.
    static Qt::Edges edgesOf(HitArea area);
    // The pointer's shape over an area of the frame.
    static Qt::CursorShape cursorShapeOf(HitArea area);

    static inline const QString windowClassName = QStringLiteral("lumet-cef-base-window");

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The native window of this kind, not yet shown.
    virtual QWidget* CreateNativeWindow();
    virtual void CreateWindowAndBrowser(const QColor& background);
    virtual void CompleteClose();
    virtual HitArea hitTest(const QPoint& point) const;
    // The minimum size applies to the windows whose frame is their own.
    virtual void applyMinimumSize() { }
    // Creates this window's host view, whose events the window passes on.
    void CreateHostView();
    // Watches the browser's widget, so that presses on the window's frame reach the window.
    void watchBrowser();
    // Runs before the browser's page is deleted.
    virtual void beforeBrowserReleased() { }
    // Whether a polite close asks the page (its beforeunload), or closes the browser at once.
    virtual bool pageMayRefuseClose() const { return true; }
    // Creates the native window, applies the common properties, shows or centres it as asked.
    QWidget* createNativeWindow(Qt::WindowFlags flags);
    bool isResizable() const { return m_resizable; }
    bool inDevelopmentLayout() const;
    bool RestorePlacement();
    void SavePlacement();
    void CenterOnMonitor(const QSize& size);

    QWebEngineProfile* profile() const;
    WindowManager* windowManager() const { return m_windowManager; }
    const DevelopmentSettings& developmentSettings() const { return m_development; }
    void setInitialSize(const QSize& size) { m_initialSize = size; }
    QSize initialSize() const { return m_initialSize; }
    QSize minimumSize() const { return m_minimumSize; }
    void forgetProxyView() { m_proxyView = nullptr; }
    void notifyView(std::function<void(IBrowserProxyView*)> notification);
    bool nativeWindowDestroyed() const { return m_nativeWindowDestroyed; }
    bool browserClosed() const { return m_browserClosed; }

private:
    // Runs the work on the UI thread: at once when called there, else queued there.
    void onUiThread(std::function<void()> work);
    bool HandleCloseRequest();
    bool TryCloseBrowser();
    void destroyNativeWindow();
    void releaseBrowser();
    void watchBrowserSurface(QObject* object);
    bool handleNonClientMouse(QObject* watched, QEvent* event);
    bool showFrameCursor(QWidget* widget, HitArea area);

    QPointer<QWebEngineProfile> m_profile;
    const DevelopmentSettings m_development;
    QRegion m_draggableRegion;
    bool m_nativeWindowDestroyed = false;
    bool m_browserClosed = false;
    bool m_closeRequested = false;
    bool m_browserClosing = false;
    bool m_placementRestored = false;
    bool m_usePageTitle = true;
    bool m_visibleOnCreate = true;
    bool m_resizable = true;
    bool m_allowPreferredSize = false;
    bool m_rememberPlacement = false;
    bool m_shown = false;
    QIcon m_icon;
    QPointer<QWidget> m_nativeWindow;
    QSize m_initialSize { 640, 480 };
    QSize m_minimumSize { 640, 480 };
    QColor m_background;
    QUrl m_url;
    QString m_title;
    WindowManager* m_windowManager = nullptr;
    BaseHostView* m_hostView = nullptr;
    QSharedPointer<DevtoolsHostWindow> m_devToolsWindow;
    bool m_framePress = false;
    // The widget under the pointer while it is over the frame, and the cursor the page had given it.
    QPointer<QWidget> m_frameCursorWidget;
    QCursor m_pageCursor;
    IBrowserProxyView* m_proxyView = nullptr;
};

}
