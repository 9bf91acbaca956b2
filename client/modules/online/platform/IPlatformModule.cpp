#include "client/modules/online/platform/IPlatformModule.h"
