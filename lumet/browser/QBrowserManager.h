#pragma once

#include <QObject>

namespace lumet {

class IBrowserProxyView;
class ICefBrowserWindow;
class ILumetBrowserSettings;
class QBrowserManagerInternal;

// What the client sees of the browser host. The expected order: fill GetSettings(), connect the application's
// aboutToQuit to Shutdown, Initialize once, then create windows; on quitting close all windows with force.
// Everything on the Qt main thread.
class QBrowserManager : public QObject
{
    Q_OBJECT
public:
    static QBrowserManager* Instance();

    // The process's one settings object, valid until the program ends.
    ILumetBrowserSettings* GetSettings();
    bool IsInitialized() const;
    void Initialize();
    // A new host window reporting to the view (which may be null); null before Initialize. The host owns it.
    ICefBrowserWindow* CreateBrowserWindow(IBrowserProxyView* view);
    void Shutdown();

public slots:
    // With force, every window is gone when this returns.
    void CloseAllWindows(bool force);

signals:
    void OnAllWindowsClosed();

private:
    QBrowserManager();
    ~QBrowserManager() override;

    QBrowserManagerInternal* internal() const;
};

}
