/*
 * Defines the refusal exception on top of InternalError, whose handlers therefore catch it too.
 */
#include "client/modules/ipc/clientService/ElevationRefused.h"

ZK_DEFINE_EXCEPTION(Exceptions::ElevationRefused, Exceptions::InternalError, ElevationRefused)
