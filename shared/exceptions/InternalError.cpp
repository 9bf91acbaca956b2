/*
 * Defines the meta object and QVariant conversion of the internal error class.
 */
#include "shared/exceptions/InternalError.h"

ZK_DEFINE_EXCEPTION(Exceptions::InternalError, Exception, InternalError)
