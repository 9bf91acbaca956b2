#pragma once

#include "client/modules/shell/gui/IGuiModule.h"
#include "shared/logging/ObjectLogContext.h"

#include <QPointer>

class BrowserView;

// Owns the client's main window and the start of the browser engine: once, when the modules are initialised,
// it fills the engine's settings, starts the browser host and creates the window with its page objects; the
// first showFrontend loads the UI package's start page (the window stays hidden until the page shows it, or the
// show timer does), later ones bring the window to the front.
class GuiModule : public IGuiModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit GuiModule(QObject* parent = nullptr);

    void initialize() override;
    void setGameContext(const GameContext& context) override;
    bool isFrontendAvailable() override { return m_frontendAvailable; }

    BrowserView* browserView() const;

    // The per-user folder of the engine's user data and log: the application's data folder, with the
    // environment's name below it outside the production environment.
    static QString browserDataFolder(const QString& environmentName);
    // The engine's HTTP cache: in the application's cache folder (below XDG_CACHE_HOME), with the environment's
    // name below it outside the production environment. A cache that an earlier version kept in the data folder
    // is moved here (or, where it cannot be moved, removed); nothing else in the data folder is touched.
    static QString browserCacheFolder(const QString& environmentName);
    // The native text of a message: the generic error text, the code's key name, then one line per value.
    static QString formatErrorMessage(Shared::Client::Message::Enum message, const QVariantMap& messageValues);
    // "lumet://<start host>/index.html".
    static QString startUrl();
    // The web UI package to show: the one beside the program unless another is set before initialize.
    QString packagePath() const { return m_packagePath; }
    void setPackagePath(const QString& path) { m_packagePath = path; }

public slots:
    void showFrontend() override;
    void showFrontendMessage(Gui::Message::Api::MessageType messageType,
        Shared::Client::Message::Enum message,
        const QVariantMap& messageValues) override;
    void showErrorMessage(const QString& message) override;

private:
    void initializeBrowser();
    void connectBrowserView();
    void openWindow();

    QString m_packagePath;
    bool m_browserInitialized = false;
    bool m_frontendAvailable = false;
    QPointer<BrowserView> m_browserView;
};
