#include "jsonRpc/IJsonRpcModule.h"
