#pragma once

#include "client/modules/update/legacyGameMigrator/GameMigrator.h"
#include "shared/logging/Logging.h"

#include <QHash>
#include <QList>
#include <QString>

// One title of the earlier client and how its installations are found.
struct LegacyGameTitle
{
    enum class Finding {
        // Its id among the earlier client's game ids, one installation per locale sub-key below it; the folder
        // from the uninstall entries (listing form).
        KnownIdWithLocales,
        // Its id among the earlier client's game ids, no locale; the folder from the uninstall entries (listing
        // form).
        KnownId,
        // The uninstall entry named exactly "{<id>}", which records the folder (direct form).
        ExactUninstallEntry,
        // Every uninstall entry whose name holds the id, the rest of the name its locale (direct form).
        UninstallEntriesWithId,
    };

    // As the log lines name it.
    QString name;
    // The logger of its lines.
    QString loggerName;
    Finding finding;
    // The title's platform game id per environment name (lower case, no braces); the deployment's configuration.
    QHash<QString, QString> gameIds;
};

// Migrates one title by its row of the table of titles.
class TitleMigrator : public GameMigrator
{
public:
    // The earlier client's titles, in the order they are migrated.
    static const QList<LegacyGameTitle>& titles();
    // The title whose lines go to that logger; null when there is none.
    static const LegacyGameTitle* title(const QString& loggerName);

    explicit TitleMigrator(const LegacyGameTitle& title);

    void migrate() override;
    QList<GameEntry> selectGames(const QStringList& legacyGameIds) override;

private:
    // Appends the entry when the game is not migrated yet, and logs the title's "Selecting" or "Skipping" line.
    void select(QList<GameEntry>& entries, const GameEntry& entry) const;
    // The title's text for the game: the id, with ".<locale>" for titles with locales.
    QString gameText(const GameEntry& entry) const;

    const LegacyGameTitle& m_title;
    Logging::Logger m_logger;
};
