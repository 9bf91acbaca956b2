/*
 * Runs the import for each title of the table in order, with its own error handling, so one
 * failing title does not hold up the rest.
 */
#include "client/modules/update/legacyGameMigrator/LegacyGameMigrator.h"

#include "client/modules/update/legacyGameMigrator/TitleMigrator.h"
#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"

void LegacyGameMigrator::migrate()
{
    LOG_USE_LOGGER("LegacyGameMigrator");
    for (const LegacyGameTitle& title : TitleMigrator::titles()) {
        const QString& name = title.name;
        LOG_INFO("Starting Game import for %1", name);
        try {
            // The migrator is a temporary that ends with this statement; adoptions still pending
            // rely on copies, not on it.
            TitleMigrator(title).migrate();
        } catch (const Exception& error) {
            LOG_ERROR("Game import for %1 failed: %2", name, error.message());
        } catch (const std::exception& error) {
            LOG_ERROR("Game import for %1 failed: %2", name, QString::fromLocal8Bit(error.what()));
        }
    }
}
