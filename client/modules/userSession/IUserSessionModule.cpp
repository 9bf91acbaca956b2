#include "client/modules/userSession/IUserSessionModule.h"
