#include "client/modules/clientService/IClientServiceModule.h"
