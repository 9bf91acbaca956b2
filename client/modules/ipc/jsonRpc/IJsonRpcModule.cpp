#include "client/modules/ipc/jsonRpc/IJsonRpcModule.h"
