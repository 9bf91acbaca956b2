#pragma once

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A failure that concerns a game's configuration, which it carries along for the log.
class GameConfiguration : public Exception
{
    ZK_EXCEPTION_BODY(Exceptions::GameConfiguration)
public:
    class StartOptionDoesNotExist;

    GameConfiguration();
    GameConfiguration(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const ::GameConfiguration& configuration);

    const ::GameConfiguration& configuration() const { return m_configuration; }

    // The configuration's main facts in front of the origin.
    QString details() const override;

private:
    ::GameConfiguration m_configuration;
};

// The configuration has no start option of the type asked for.
class GameConfiguration::StartOptionDoesNotExist : public GameConfiguration
{
    ZK_EXCEPTION(Exceptions::GameConfiguration::StartOptionDoesNotExist, GameConfiguration)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameConfiguration)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::GameConfiguration::StartOptionDoesNotExist)
