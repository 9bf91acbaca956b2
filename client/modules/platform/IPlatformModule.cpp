#include "client/modules/platform/IPlatformModule.h"
