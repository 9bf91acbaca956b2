#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

namespace MonitoringEvents {

// The client quits; its sender adds what it knows of the session that ends.
class Close : public Monitoring
{
public:
    Close()
        : Monitoring(QStringLiteral("close"))
    {
    }
};

}
