#include "shared/platform/SystemError.h"

#include <cstring>

namespace SystemError {

QString text(int errorNumber)
{
    // strerror would follow LC_MESSAGES; the description table does not.
    if (const char* description = ::strerrordesc_np(errorNumber))
        return QString::fromUtf8(description);
    return QStringLiteral("Unknown error %1").arg(errorNumber);
}

}
