#pragma once

#include "client/modules/online/monitoring/BaseEvent.h"

namespace MonitoringEvents {

// Base of the client's own monitoring events: each carries "client_version_info", the build that reports it.
class Monitoring : public BaseEvent
{
public:
    explicit Monitoring(const QString& type);

    // After replacing the map, a "game_locale" in it is kept as lower-case text.
    void setAttributes(const QVariantMap& attributes) override;
};

}
