/*
 * Builds the event from three identifiers, pairing each with its attribute key so that one loop
 * applies the same rule to all of them.
 */
#include "client/modules/online/monitoring/events/ClientDirectlyStarted.h"

#include <utility>

namespace MonitoringEvents {

ClientDirectlyStarted::ClientDirectlyStarted(
    const QString& gameId, const QString& googleClientId, const QString& downloadId)
    : Monitoring(QStringLiteral("client_directly_started"))
{
    const std::pair<QString, QString> identifiers[] = {
        { QStringLiteral("game_id"), gameId },
        { QStringLiteral("google_client_id"), googleClientId },
        { QStringLiteral("download_id"), downloadId },
    };
    for (const auto& [key, value] : identifiers) {
        // isEmpty is true for a null string as well, so an identifier that was never set leaves no
        // key behind.
        if (!value.isEmpty())
            addAttribute(key, value);
    }
}

}
