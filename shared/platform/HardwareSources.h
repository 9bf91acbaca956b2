#pragma once

#include <QString>

// Hardware and system properties of this machine, read from the kernel's and the system's files without root
// rights: /sys/class/dmi/id, /etc/machine-id, /proc/cpuinfo, /proc/bus/input/devices and the device aliases
// under /sys/class. Properties are asked for by the class and property names of the Windows management
// interface, so that callers keep one table for both. The root of /sys, /proc and /etc is ZK_HARDWARE_ROOT when
// set (a tree of fake files for tests), else "/".
namespace HardwareSources {

struct Reading
{
    // False when a source exists but could not be read; the text is then meaningless. A property this machine
    // has no source for reads fine, as an empty text.
    bool ok = true;
    QString text;
    // What failed, for the log (names a file, never a value).
    QString error;
};

// The property's text. Several instances of a class (two sound cards, two processor packages) are joined in a
// stable order without separator. Unknown class or property names read as an empty text.
Reading read(const QString& wmiClass, const QString& property);

// The root below which sys/, proc/ and etc/ are read.
QString root();

}
