#pragma once

#include <QStringList>

namespace StackTrace {

// Frames of the calling thread, innermost first, each "symbol:0x<address>"; frames inside the capture
// itself are left out, so the list starts with the code that asked for it when skipFrames is 0.
QStringList capture(int skipFrames = 0);

// The name of the function at a code address of this process ("??" when no symbol is known).
QString symbolName(const void* address);

// Renders one program-counter address as a stack entry ("??" when no symbol is known).
QString describeAddress(const void* address);

}
