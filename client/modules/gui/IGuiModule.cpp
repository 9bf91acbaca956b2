#include "client/modules/gui/IGuiModule.h"
