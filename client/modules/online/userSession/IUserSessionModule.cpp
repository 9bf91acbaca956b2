#include "client/modules/online/userSession/IUserSessionModule.h"

#include "moc_IUserSessionModule.cpp"
