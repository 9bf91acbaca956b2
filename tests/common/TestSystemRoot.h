#pragma once

#include <QString>

// The machine-wide side of a test program: its registry store's machine scope, the launcher service's installation
// and state lie below ZK_SYSTEM_ROOT, which tools/testenv.sh points at a fresh folder for each test. Without it they
// are the machine's own, so a fixture that writes there refuses to run rather than write a test's constants (an
// installation id, a service installation) into the machine of whoever started the test by hand.
namespace TestSystemRoot {

// Why the machine-wide side is not a test's own: ZK_SYSTEM_ROOT unset, empty or the machine's root. Empty when it is.
QString whyNotIsolated();

// Ends the program at once with a message that names the fixture, unless the machine-wide side is a test's own.
void require(const char* fixture);

}
