#include "client/modules/shell/navigation/INavigationModule.h"
