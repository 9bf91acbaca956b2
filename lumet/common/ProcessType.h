#pragma once

#include <QStringList>

namespace lumet {

// The kind of an engine process, told by its command line's switch "type".
enum class ProcessType {
    Browser = 0,
    // "type" is exactly "renderer".
    Renderer = 1,
    // "type" has any other value (zygote, GPU, utility and the like).
    Other = 2,
};

// Classifies a process by its arguments (the program's own name first, as argv gives them). The engine writes its
// switches as "--name=value"; the arguments after a lone "--" are not switches.
ProcessType GetProcessType(const QStringList& arguments);

}
