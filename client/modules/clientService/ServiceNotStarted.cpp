/*
 * Defines the Exceptions::ServiceNotStarted exception through the shared macro.
 */
#include "client/modules/clientService/ServiceNotStarted.h"

ZK_DEFINE_EXCEPTION(Exceptions::ServiceNotStarted, Exception, ServiceNotStarted)
