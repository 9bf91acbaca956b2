/*
 * Holds the table of titles and finds each title's installations by the method its row names.
 * migrate() picks the listing or the direct form from that method, and the base class calls back
 * into selectGames(). There the title's id for the current environment is matched against the
 * earlier client's game ids or the user's uninstall entries. Every match passes through select(),
 * which drops games that already have a stored state. Adding a title means adding a row; a new way
 * of finding needs a case in both switches and a look at gameText().
 */
#include "client/modules/update/legacyGameMigrator/TitleMigrator.h"

#include "shared/localization/Locale.h"

#include <utility>

namespace {

using Finding = LegacyGameTitle::Finding;

// Builds a title's table of ids by environment. A null id adds no row, so gameIdFor() returns an
// empty text there and the title selects nothing. The names have to match the enum keys that
// currentEnvironmentName() returns.
QHash<QString, QString> ids(const char* integration, const char* sandbox, const char* production)
{
    QHash<QString, QString> table;
    for (const auto& [environment, id] : { std::pair { "Integration", integration },
             std::pair { "Sandbox", sandbox },
             std::pair { "Production", production } }) {
        if (id)
            table.insert(QString::fromLatin1(environment), QString::fromLatin1(id));
    }
    return table;
}

}

const QList<LegacyGameTitle>& TitleMigrator::titles()
{
    // No title has a game in Dev, and Brasswake none in Integration.
    static const QList<LegacyGameTitle> table {
        { QStringLiteral("Ferrowyn"),
            QStringLiteral("FerrowynMigrator"),
            Finding::KnownIdWithLocales,
            ids("4fe6c4d7-9e0c-4406-ac67-77bfb022061e",
                "2b65d45b-fff9-466c-a43c-8aa8211277a7",
                "d6b6d2f9-0ee9-48a4-a6fe-0c8f92391733") },
        { QStringLiteral("Salt March"),
            QStringLiteral("SaltmarchMigrator"),
            Finding::KnownId,
            ids("f2d8ceec-00bf-4b2e-8669-4b2a18e4270a",
                "f79fe951-91af-4c5d-92a2-c26354d42d7e",
                "7a8c74f8-64c0-44cc-b9f4-1bb6b250838e") },
        { QStringLiteral("Brasswake"),
            QStringLiteral("BrasswakeMigrator"),
            Finding::ExactUninstallEntry,
            ids(nullptr, "97d93e28-08f3-4168-8fc9-d2e66c9dac72", "7e642e76-cae5-4392-9dcb-fcc229951b92") },
        { QStringLiteral("Calderis2"),
            QStringLiteral("Calderis2Migrator"),
            Finding::UninstallEntriesWithId,
            ids("ba24375a-11f6-4c4e-b569-de00f4feb286",
                "f04398a2-57f3-4216-a54c-ff786bec2b2c",
                "f8789781-7b7d-44c4-a2f6-36ecd006562e") },
        { QStringLiteral("Ilvara"),
            QStringLiteral("IlvaraMigrator"),
            Finding::ExactUninstallEntry,
            ids("7a4a5efc-9fc1-435c-a424-fa0e2707fd43",
                "1a2e47da-95f1-46ec-a026-3be86def84b7",
                "a9cdbaed-0355-436c-a0e4-7873266770c3") },
        { QStringLiteral("Quill Haven"),
            QStringLiteral("QuillhavenMigrator"),
            Finding::ExactUninstallEntry,
            ids("548314b5-669c-4aae-8866-3aa7f2d54c00",
                "5630964f-4662-47e7-b34a-803dd4430a7e",
                "7683b217-b33c-4d8b-8b83-67601e5b5b77") },
        { QStringLiteral("Drovek Two"),
            QStringLiteral("Drovek2Migrator"),
            Finding::ExactUninstallEntry,
            ids("f79e3efe-08e4-43c8-8d9f-4b5cb2a3631f",
                "4a3b1531-f470-47c8-985e-6dd1cfa25009",
                "2847cda1-fee1-4f39-b0f2-b8a3d86da822") },
    };
    // The table is built at the first call and then lives until the program ends. The pointers
    // from title() and the reference kept by each TitleMigrator depend on that.
    return table;
}

const LegacyGameTitle* TitleMigrator::title(const QString& loggerName)
{
    for (const LegacyGameTitle& title : titles()) {
        if (title.loggerName == loggerName)
            return &title;
    }
    return nullptr;
}

// Only a reference to the title is stored, so the title passed in must outlive the migrator; rows
// of titles() do.
TitleMigrator::TitleMigrator(const LegacyGameTitle& title)
    : m_title(title)
    , m_logger(Logging::namedLogger(title.loggerName))
{
}

void TitleMigrator::migrate()
{
    switch (m_title.finding) {
    case Finding::KnownIdWithLocales:
    case Finding::KnownId:
        // The qualified name calls the base class's listing form; a plain migrate() would call
        // this override again without end.
        GameMigrator::migrate();
        return;
    case Finding::ExactUninstallEntry:
    case Finding::UninstallEntriesWithId:
        // These two methods read the folder from the uninstall entry during the selection, so the
        // base class's folder search is not needed.
        migrateDirectly();
        return;
    }
}

QString TitleMigrator::gameText(const GameEntry& entry) const
{
    const bool withLocale
        = m_title.finding == Finding::KnownIdWithLocales || m_title.finding == Finding::UninstallEntriesWithId;
    // Gives "<id>.<locale>" for the two methods that find a locale, so that log lines of several
    // installations of one game can be told apart.
    return withLocale ? entry.id + QLatin1Char('.') + entry.locale : entry.id;
}

void TitleMigrator::select(QList<GameEntry>& entries, const GameEntry& entry) const
{
    // Gives the log macros in this method the title's own logger in place of the base class's.
    const auto zkLogger = [this] { return m_logger; };
    if (isNotMigrated(entry.id, entry.locale)) {
        entries.append(entry);
        // The text is joined in two steps because arg() replaces every "%1" it finds. The title's
        // name goes in first, and the second "%1" is added afterwards for the log call to fill
        // with the game's text.
        LOG_INFO(QStringLiteral("Selecting %1 Game ").arg(m_title.name) + QStringLiteral("%1 for migration"),
            gameText(entry));
    } else {
        LOG_INFO(QStringLiteral("Skipping migration of %1 Game ").arg(m_title.name)
                + QStringLiteral("%1 as it exists already"),
            gameText(entry));
    }
}

QList<GameMigrator::GameEntry> TitleMigrator::selectGames(const QStringList& legacyGameIds)
{
    const auto zkLogger = [this] { return m_logger; };
    QList<GameEntry> entries;
    const QString id = gameIdFor(m_title.gameIds);
    // This check also protects the search below: every name contains an empty text, so without an
    // id all the user's uninstall entries would match.
    if (id.isEmpty())
        return entries;
    switch (m_title.finding) {
    case Finding::KnownIdWithLocales:
        // If the id is listed but has no sub-keys, nothing is selected. The folder stays empty
        // here and is looked up by GameMigrator::migrate().
        if (legacyGameIds.contains(id)) {
            // Each sub-key of the game's key is a locale the earlier client installed.
            for (const QString& locale : childGroupsAt(legacyUserGamesRegistryPath + id))
                select(entries, { id, locale, QString() });
        }
        break;
    case Finding::KnownId:
        if (legacyGameIds.contains(id))
            select(entries, { id, QString(), QString() });
        break;
    case Finding::ExactUninstallEntry:
        for (const QString& name : uninstallEntryNames()) {
            // The whole name must match, so an entry such as "{<id>_en-US}" is passed over.
            if (name == QLatin1Char('{') + id + QLatin1Char('}'))
                select(entries, { id, QString(), uninstallEntryLocation(name) });
        }
        break;
    case Finding::UninstallEntriesWithId:
        for (const QString& name : uninstallEntryNames()) {
            if (!name.contains(id))
                continue;
            // "{<id>_<locale>}" leaves the locale.
            QString locale = name;
            // "{<id>_en-US}" loses its braces, then the underscore, then the id, and leaves
            // "en-US". The underscore goes before the id, which works because the ids contain
            // none; underscores inside the locale are removed as well.
            for (const QString& part : { QStringLiteral("{"), QStringLiteral("}"), QStringLiteral("_"), id })
                locale.remove(part);
            // Other entries may hold the id in a longer name; if what is left is no valid locale,
            // the entry is logged and dropped, and the search goes on.
            if (!Locale::parse(locale, QString()).isValid()) {
                LOG_INFO("Dropping %1 Game %2 with the invalid locale \"%3\"", m_title.name, id, locale);
                continue;
            }
            select(entries, { id, locale, uninstallEntryLocation(name) });
        }
        break;
    }
    return entries;
}
