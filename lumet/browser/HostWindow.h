#pragma once

#include "lumet/browser/ICefBrowserWindow.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace lumet {

class BaseHostView;
class IBrowserProxyView;
class WindowManager;

// A top-level window showing one page of the host's profile, reporting to its view. The engine's UI thread is the
// Qt main thread here, so operations called elsewhere are carried there and return at once.
class HostWindow : public QObject, public ICefBrowserWindow
{
    Q_OBJECT
public:
    HostWindow(WindowManager* windowManager, QWebEngineProfile* profile);
    ~HostWindow() override;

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

    // With force the page and the window go at once; without, the view is asked and may keep the window.
    void CloseWindow(bool force);

    // The browser's widget inside the window; null before the browser exists and after it closed.
    QWebEngineView* view() const;
    BaseHostView* hostView() const { return m_hostView; }

private:
    // Runs the work on the UI thread: at once when called there, else queued there.
    void onUiThread(std::function<void()> work);
    void notifyView(std::function<void(IBrowserProxyView*)> notification);
    void destroyBrowser();

    WindowManager* const m_windowManager;
    QPointer<QWebEngineProfile> m_profile;
    IBrowserProxyView* m_proxyView = nullptr;
    QWidget* m_view = nullptr;
    BaseHostView* m_hostView = nullptr;
    QUrl m_url;
    QString m_title;
    QSize m_initialSize { 640, 480 };
    QSize m_minimumSize { 640, 480 };
    bool m_visibleOnCreate = true;
    bool m_allowPreferredSize = false;
    bool m_resizable = true;
    bool m_usePageTitle = true;
    bool m_rememberPlacement = false;
    bool m_shown = false;
    bool m_closed = false;
};

}
