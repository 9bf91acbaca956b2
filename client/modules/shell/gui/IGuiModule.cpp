#include "client/modules/shell/gui/IGuiModule.h"

#include "moc_IGuiModule.cpp"
