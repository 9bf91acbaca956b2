#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class IGame;

// Adopts a title's installations that the publisher's earlier client (or the title's earlier installer) recorded
// as installed games of this client: the game gets the recorded folder, build id and branch, is marked installed
// ("GameState" in the per-game settings, which also keeps it from being selected again), gets its uninstall entry
// and its state machine learns that it came from the earlier client. Nothing is copied or downloaded.
//
// A title finds its installations itself (selectGames); everything after the selection is done here, in one of
// two forms: the listing form starts from the earlier client's per-user games key, the direct form from the
// title's own uninstall entries, which carry the folder.
//
// The earlier records lie in the user's registry, which the user may write at will: a folder found there is
// adopted only when it is no forbidden folder and lies below the places this user's games may live; otherwise it
// is skipped before anything is granted or recorded for it. Whatever fails while a game is adopted (the launcher
// service refusing the uninstall entry, say) is logged and stays within that game: it never reaches the promise
// library's delivery of the game.
class GameMigrator
{
    ZK_NAMED_LOG_CONTEXT("GameMigrator")

public:
    struct GameEntry
    {
        QString id;
        QString locale;
        QString installPath;
    };

    // The earlier client's per-user games key; its sub-keys are the earlier client's game ids.
    static const QString legacyUserGamesRegistryPath;

    virtual ~GameMigrator();

    // The listing form; the titles of the direct form override it with migrateDirectly().
    virtual void migrate();
    // The title's installations that are still to be migrated, in selection order.
    virtual QList<GameEntry> selectGames(const QStringList& legacyGameIds) = 0;

    // The key name of the current environment ("Dev", "Integration", "Sandbox", "Production").
    static QString currentEnvironmentName();
    // Whether no "GameState" is stored for the game in the locale's region (no locale: no region).
    static bool isNotMigrated(const QString& id, const QString& locale);
    // The locale text in the region form "ll-CC"; empty when it does not parse.
    static QString regionOf(const QString& locale);

protected:
    // The direct form: the title selects with an empty id list and finds the folders itself.
    void migrateDirectly();

    static QStringList readLegacyGameIds();
    static QString findInstallLocation(const QString& id, const QString& locale);
    void migrateGames(const QList<GameEntry>& entries);
    static void applyMigration(const GameEntry& entry, IGame* game);
    static int readLegacyBuildId(const QString& id);
    static QString readLegacyBranch(const QString& id);
    // Why the folder may not be adopted; empty when it may.
    static QString whyNotAdoptable(const QString& path);

    // The title's own id in the current environment, from its table; empty when the table has none.
    static QString gameIdFor(const QHash<QString, QString>& gameIds);

    // The sub-keys of a registry key; none when it does not exist.
    static QStringList childGroupsAt(const QString& registryPath);
    // The names of the user's uninstall entries.
    static QStringList uninstallEntryNames();
    // The folder an uninstall entry of the user's records; empty when it records none.
    static QString uninstallEntryLocation(const QString& name);
};
