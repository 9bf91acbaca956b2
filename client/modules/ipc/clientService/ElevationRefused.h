#pragma once

#include "shared/exceptions/InternalError.h"

namespace Exceptions {

// The launcher service did not start a program with administrator rights: an administrator did not consent,
// nobody could be asked, or the service would not run that program as root. The message is the service's answer.
// An InternalError as every refusal of the service, so that callers that need not tell it apart do not.
class ElevationRefused : public InternalError
{
    ZK_EXCEPTION(Exceptions::ElevationRefused, InternalError)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::ElevationRefused)
