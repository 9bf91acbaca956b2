/*
 * Defines the exception for a service that does not run, derived directly from Exception.
 */
#include "client/modules/ipc/clientService/ServiceNotStarted.h"

ZK_DEFINE_EXCEPTION(Exceptions::ServiceNotStarted, Exception, ServiceNotStarted)
