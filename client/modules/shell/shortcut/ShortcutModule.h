#pragma once

#include "client/modules/shell/shortcut/IShortcutModule.h"

#include <QByteArray>
#include <QString>

// Shortcuts are ".desktop" launchers in the user's desktop folder. Their file is named after the game's platform
// id and region, never after its display name: two games that share a name keep shortcuts of their own, and no
// name can reach outside the desktop folder. Opening one asks the desktop to open the game's client URI, which it
// hands to the client registered for the scheme (see UriSchemeHandler).
class ShortcutModule : public IShortcutModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // The per-game setting (machine-wide scope) that keeps the wish; absent means wanted.
    static const QString shortcutWantedKey;

    explicit ShortcutModule(QObject* parent = nullptr);

    // Registers the running program as the handler of the client's URIs, which the shortcuts open.
    void initialize() override;

    bool shortcutExists(const IGame* game) override;
    void setShortcutWanted(const IGame* game, bool wanted) override;
    void resetShortcutWanted(const IGame* game) override;

    static QString shortcutPath(const IGame* game);
    // The client URI that shows the game's page.
    static QString targetUri(const IGame* game);
    static QByteArray shortcutContent(const IGame* game, const QString& iconPath);

public slots:
    void createShortcut(const IGame* game) override;
    void removeShortcut(const IGame* game) override;
};
