#pragma once

#include "shared/module/Module.h"

class IGame;

// The games' desktop shortcuts: a launcher on the user's desktop that hands the client its own "view" command
// for the game. Whether a game's shortcut is wanted is kept per game while its installation runs.
class IShortcutModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    virtual bool shortcutExists(const IGame* game) = 0;
    virtual void setShortcutWanted(const IGame* game, bool wanted) = 0;
    virtual void resetShortcutWanted(const IGame* game) = 0;

public slots:
    // Writes (or rewrites) the shortcut when it is wanted; reports through the two signals.
    virtual void createShortcut(const IGame* game) = 0;
    // A missing shortcut counts as removed; a failure is only logged.
    virtual void removeShortcut(const IGame* game) = 0;

signals:
    void shortcutCreated(const IGame* game);
    void shortcutCreationFailed(const IGame* game);
};
