#include "client/modules/shell/gui/IGuiModule.h"
