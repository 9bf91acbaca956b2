#include "client/modules/shell/navigation/INavigationModule.h"

#include "moc_INavigationModule.cpp"
