/*
 * Defines the meta object and QVariant conversion of the parsing error class.
 */
#include "shared/json/ParsingException.h"

ZK_DEFINE_EXCEPTION(Exceptions::Parsing, Exception, Parsing)
