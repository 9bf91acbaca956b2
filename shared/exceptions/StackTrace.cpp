/*
 * Captures the calling thread's stack as raw addresses and turns them into readable text in a
 * separate step. addresses() does the capture; describe() later resolves each address through
 * describeAddress() and symbolName().
 */
#include "shared/exceptions/StackTrace.h"

#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace {

// Of a deeper stack the innermost 128 frames are captured and the outer ones are left out.
constexpr int maxFrames = 128;

}

namespace StackTrace {

QString symbolName(const void* address)
{
    Dl_info info {};
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr)
        return QStringLiteral("??");
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    // A name that does not demangle, such as a plain C function's, is shown as it stands. fromUtf8
    // copies the text, so the buffer can be freed next; freeing null does nothing.
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : info.dli_sname);
    std::free(demangled);
    return name;
}

QString describeAddress(const void* address)
{
    // Two hex digits per byte, padded with zeros: with 8-byte pointers 0x401000 becomes
    // 0x0000000000401000.
    return QStringLiteral("%1:%2").arg(symbolName(address),
        QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(address), int(sizeof(void*) * 2), 16, QLatin1Char('0')));
}

QVector<const void*> addresses(int skipFrames)
{
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    QVector<const void*> kept;
    // Frame 0 is this function; the next one asked for the addresses and is kept as the first entry.
    for (int i = 1 + skipFrames; i < count; ++i)
        kept.append(frames[i]);
    return kept;
}

QStringList describe(const QVector<const void*>& addresses)
{
    QStringList entries;
    for (const void* address : addresses)
        entries << describeAddress(address);
    return entries;
}
}
