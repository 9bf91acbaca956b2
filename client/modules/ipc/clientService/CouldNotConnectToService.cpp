/*
 * Supplies the definitions behind the exception declared in the header, with Exception as its
 * direct base.
 */
#include "client/modules/ipc/clientService/CouldNotConnectToService.h"

ZK_DEFINE_EXCEPTION(Exceptions::CouldNotConnectToService, Exception, CouldNotConnectToService)
