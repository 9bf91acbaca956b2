#include "client/modules/ipc/clientService/IClientServiceModule.h"

#include "moc_IClientServiceModule.cpp"
