#pragma once

// Kept for the tests that still name the stand-in in front of the real module by its former name.
#include "tests/common/TestClientServiceModule.h"

using RefusingClientService = TestClientServiceModule;
