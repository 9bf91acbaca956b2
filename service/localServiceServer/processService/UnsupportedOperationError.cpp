/*
 * Supplies the definitions behind the exception type that the header declares.
 */
#include "service/localServiceServer/processService/UnsupportedOperationError.h"

ZK_DEFINE_EXCEPTION(Exceptions::UnsupportedOperationError, Exception, UnsupportedOperationError)
