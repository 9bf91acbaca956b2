#include "client/modules/navigation/INavigationModule.h"
