#include "client/modules/ipc/clientService/IClientServiceModule.h"
