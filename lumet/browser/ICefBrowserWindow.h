#pragma once

#include <string>

class QIcon;

namespace lumet {

class ILumetBrowserSettings;

// A native host window with its browser, as the Qt side drives it. Each operation may be called from any thread;
// called elsewhere than on the engine's UI thread it is carried there with copies of its arguments and returns at
// once. Defaults of the host window in brackets.
class ICefBrowserWindow
{
public:
    virtual void Show() = 0;
    // Show the window right after it is created (true).
    virtual void SetVisibleOnCreate(bool visible) = 0;
    // Whether SetPreferredSize has an effect (false).
    virtual void SetAllowPreferredSize(bool allow) = 0;
    // The user may resize and maximise the window (true).
    virtual void SetResizable(bool resizable) = 0;
    // The page title becomes the window text (true).
    virtual void SetUsePageTitle(bool usePageTitle) = 0;
    virtual void ShowIfHidden() = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void SetPreferredSize(int width, int height) = 0;
    // Size at creation, in logical pixels (640 x 480).
    virtual void SetInitialSize(int width, int height) = 0;
    // Minimum size, in logical pixels (640 x 480).
    virtual void SetMinimumSize(int width, int height) = 0;
    virtual void SetTitle(std::string title) = 0;
    // Delivers a web-channel message (JSON text) to the page.
    virtual void SendWebChannelMessage(std::string json) = 0;
    // The start URL (empty).
    virtual void SetUrl(std::string url) = 0;
    // Closes the window politely; the view may refuse.
    virtual void Close() = 0;
    virtual void SetRememberPlacement(bool remember) = 0;
    virtual void ToggleMaximize() = 0;
    virtual void Minimize() = 0;
    // Creates the native window and its browser.
    virtual void CreateBrowser(ILumetBrowserSettings* settings) = 0;

protected:
    ~ICefBrowserWindow() = default;
};

}
