#include "client/modules/online/userSession/IUserSessionModule.h"
