#include "gameSetting/IGameSettingModule.h"
