#include "client/modules/games/gameSetting/IGameSettingModule.h"
