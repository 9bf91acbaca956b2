/*
 * Supplies the out-of-line definitions for the exception its header declares.
 */
#include "shared/localization/TranslatorException.h"

ZK_DEFINE_EXCEPTION(Exceptions::Translator, Exception, Translator)
