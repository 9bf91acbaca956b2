#include "client/modules/jsonRpc/IJsonRpcModule.h"
