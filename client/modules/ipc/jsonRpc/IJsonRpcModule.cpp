#include "client/modules/ipc/jsonRpc/IJsonRpcModule.h"

#include "moc_IJsonRpcModule.cpp"
