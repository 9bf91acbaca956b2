#include "tests/common/MemoryGameSettingModule.h"

#include "moc_MemoryGameSettingModule.cpp"
