#pragma once

#include <QtGlobal>

// The machine's memory as the kernel counts it (sysinfo), for reports about the system the client runs on.
namespace SystemMemory {

// Total usable physical memory in bytes; 0 when the kernel does not tell.
quint64 totalPhysical();

}
