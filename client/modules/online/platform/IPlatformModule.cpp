#include "client/modules/online/platform/IPlatformModule.h"

#include "moc_IPlatformModule.cpp"
