#include "tests/common/MemoryGameSettingModule.h"
