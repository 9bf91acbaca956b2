/*
 * Supplies the definitions behind the locale module's exception type.
 */
#include "client/modules/foundation/localization/LocaleModuleException.h"

ZK_DEFINE_EXCEPTION(Exceptions::LocaleModule, Exception, LocaleModule)
