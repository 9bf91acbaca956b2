/*
 * Implements the exceptions for game configurations: each carries the configuration concerned and
 * puts its main facts into the details text.
 */
#include "client/modules/games/gameConfiguration/GameConfigurationException.h"

ZK_DEFINE_EXCEPTION(Exceptions::GameConfiguration, Exception, GameConfiguration)
ZK_DEFINE_EXCEPTION(
    Exceptions::GameConfiguration::StartOptionDoesNotExist, Exceptions::GameConfiguration, StartOptionDoesNotExist)

namespace Exceptions {

namespace {

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

}

GameConfiguration::GameConfiguration() = default;

// The configuration is copied, so the exception stays usable after the one it was thrown for is
// gone. The leading :: is needed because the plain name means the exception class here.
GameConfiguration::GameConfiguration(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const ::GameConfiguration& configuration)
    : Exception(message, thrower, function, file, line)
    , m_configuration(configuration)
{
}

QString GameConfiguration::details() const
{
    QStringList types;
    // Only the types are listed, which shows at a glance why a lookup by type failed; an option
    // without a type leaves an empty entry.
    for (const StartOption& option : m_configuration.startOptions)
        types.append(option.type);

    return QStringLiteral("enabled: ") + flagText(m_configuration.enabled) + QLatin1Char('\n')
        + QStringLiteral("areConcurrentRunsAllowed: ") + flagText(m_configuration.allowConcurrentRun)
        + QLatin1Char('\n') + QStringLiteral("installationDirectory: ") + m_configuration.installDir + QLatin1Char('\n')
        + QStringLiteral("startOptions: ") + types.join(QStringLiteral(", ")) + QLatin1Char('\n')
        + Exception::details();
}

}
