#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

namespace MonitoringEvents {

// The client was started from the publisher's web site to show a page; it carries what the site passed along,
// each value only when it is not empty.
class ClientDirectlyStarted : public Monitoring
{
public:
    ClientDirectlyStarted(const QString& gameId, const QString& googleClientId, const QString& downloadId);
};

}
