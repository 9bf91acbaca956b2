#pragma once

#include <QStringList>
#include <QVector>

namespace StackTrace {

// The code addresses of the calling thread's frames, innermost first; this function's own frame is left out, so
// the list starts with the code that asked for it when skipFrames is 0. Cheap: no symbol is looked up (a look-up
// walks a library's whole symbol table, which an error answered to every caller must not pay for), describe()
// does that when the frames are shown.
QVector<const void*> addresses(int skipFrames = 0);

// The frames, each "symbol:0x<address>".
QStringList describe(const QVector<const void*>& addresses);

// The name of the function at a code address of this process ("??" when no symbol is known).
QString symbolName(const void* address);

// Renders one program-counter address as a stack entry ("??" when no symbol is known).
QString describeAddress(const void* address);

}
