#include "platform/IPlatformModule.h"
