#include "client/modules/settings/ISettingModule.h"
