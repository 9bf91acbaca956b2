#include "shared/platform/SystemMemory.h"

#include <sys/sysinfo.h>

namespace SystemMemory {

quint64 totalPhysical()
{
    struct sysinfo info = {};
    if (::sysinfo(&info) != 0)
        return 0;
    // The counts are in units of mem_unit bytes, so that 32-bit fields can describe large machines.
    return quint64(info.totalram) * quint64(info.mem_unit);
}

}
