#pragma once

#include "lumet/browser/window/base/BaseHostWindow.h"

namespace lumet {

// The engine's developer tools for another host window's browser, in a window with a system frame. It is
// registered with the window manager while it lives and tells its owner when it has closed.
class DevtoolsHostWindow : public BaseHostWindow
{
    Q_OBJECT
public:
    static inline const QString windowClassName = QStringLiteral("lumet-cef-devtools-window");

    DevtoolsHostWindow(QWebEngineProfile* profile, const DevelopmentSettings& development, bool rememberPlacement);
    ~DevtoolsHostWindow() override;

    void SetOwnerWindow(BaseHostWindow* owner) override;
    void SetInspectedBrowser(QWebEnginePage* browser) override;
    void ShowDevTools() override;
    QString GetWindowClassName() const override;

    QWebEnginePage* inspectedBrowser() const;

protected:
    void CreateWindowAndBrowser(const QColor& background) override;
    void CompleteClose() override;
    void beforeBrowserReleased() override;
    // The tools have no beforeunload of their own to ask.
    bool pageMayRefuseClose() const override { return false; }

private:
    QPointer<QWebEnginePage> m_inspectedBrowser;
    QPointer<BaseHostWindow> m_owner;
};

}
