#pragma once

// Kept for the tests that still include the stand-in from here.
#include "tests/common/TestGameInstallationModule.h"
