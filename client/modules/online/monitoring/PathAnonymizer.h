#pragma once

#include <QString>

namespace PathAnonymizer {

// The path as telemetry may carry it: forward slashes, and the user's home folder replaced by "HOME" below the
// root of the volume that holds it, so that a program under /home/name/Games is reported as /HOME/Games (or as
// /home/HOME/Games where /home is a volume of its own). Only a whole home folder is replaced: /home/name2 stays
// as it is.
QString anonymizePath(const QString& path);
// The same with the home folder and the root of its volume given.
QString anonymizePath(const QString& path, const QString& home, const QString& volumeRoot);

}
