#pragma once

#include "client/modules/online/monitoring/events/Monitoring.h"

#include <QStringList>

namespace MonitoringEvents {

// The system the client runs on: "version" (the kernel's version), "ram" (total physical memory in bytes, a
// 64-bit unsigned number) and "system_locale" (the system's first user-interface language, see systemLocale).
class SystemInformation : public Monitoring
{
public:
    SystemInformation();

    // The first of the user-interface languages (the default QLocale when there are none) as "ll-cc", in lower
    // case; null when it names no language and country that the locale tables know.
    static QString systemLocale(const QStringList& uiLanguages);
};

}
