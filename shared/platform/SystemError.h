#pragma once

#include <QString>

// Texts of the system's error numbers (errno values), in place of the system message table that error reports
// quote beside a code.
namespace SystemError {

// The English description of the error number, the same whatever locale the process runs in, so that logs and
// error replies read alike on every machine. "Unknown error N" for a number the system does not know.
QString text(int errorNumber);

}
