#pragma once

#include <QString>

namespace PathAnonymizer {

// The path as telemetry may carry it: forward slashes, and the user's home folder replaced by "HOME" below the
// root, so that a program under /home/name/Games is reported as /HOME/Games. Only a whole home folder is
// replaced: /home/name2 stays as it is.
QString anonymizePath(const QString& path);

}
