/*
 * Stamps the build's version, branch and commit on the event at construction, and normalises the
 * game locale before a replacement map reaches the base class.
 */
#include "client/modules/online/monitoring/events/Monitoring.h"

#include "ProductConfig.h"

namespace MonitoringEvents {

namespace {

const QString gameLocaleKey = QStringLiteral("game_locale");

}

Monitoring::Monitoring(const QString& type)
    : BaseEvent(type)
{
    // The macros must be string literals, since the compiler joins them: "1.2" and "34" would give
    // "1.2.34".
    addAttribute(QStringLiteral("client_version_info"),
        QVariantMap {
            { QStringLiteral("version"), QStringLiteral(ZK_CLIENT_VERSION "." ZK_CLIENT_BUILD_ID) },
            { QStringLiteral("branch"), QStringLiteral(ZK_BUILD_BRANCH) },
            { QStringLiteral("commit_id"), QStringLiteral(ZK_BUILD_COMMIT) },
        });
}

void Monitoring::setAttributes(const QVariantMap& attributes)
{
    QVariantMap normalised = attributes;
    // An absent key stays absent; "de_DE" is stored as "de_de".
    const auto gameLocale = normalised.find(gameLocaleKey);
    if (gameLocale != normalised.end())
        *gameLocale = gameLocale->toString().toLower();
    BaseEvent::setAttributes(normalised);
}

}
