#include "client/modules/gameSetting/IGameSettingModule.h"
