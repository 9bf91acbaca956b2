/*
 * Reads the kernel version, the memory size and the interface language once, at construction, so
 * the event describes the system as it was then.
 */
#include "client/modules/online/monitoring/events/SystemInformation.h"

#include "shared/localization/Locale.h"
#include "shared/platform/SystemMemory.h"

#include <QLocale>
#include <QSysInfo>

namespace MonitoringEvents {

SystemInformation::SystemInformation()
    : Monitoring(QStringLiteral("system_information"))
{
    addAttribute(QStringLiteral("version"), QSysInfo::kernelVersion());
    addAttribute(QStringLiteral("ram"), SystemMemory::totalPhysical());
    addAttribute(QStringLiteral("system_locale"), systemLocale(QLocale::system().uiLanguages()));
}

QString SystemInformation::systemLocale(const QStringList& uiLanguages)
{
    // first() must not be called on an empty list, hence the check; a list starting with "en-US"
    // gives "en-us".
    const QLocale locale = uiLanguages.isEmpty() ? QLocale() : QLocale(uiLanguages.first());
    return Locale::fromQLocale(locale).format(Locale::clientFormat).toLower();
}

}
