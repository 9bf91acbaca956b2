/*
 * Holds the single definition of the locale service's web channel name.
 */
#include "client/modules/foundation/localization/ILocaleModule.h"

namespace Modules::Locale {

const QString ILocaleModule::webChannelObjectName = QStringLiteral("localeService");

}

#include "moc_ILocaleModule.cpp"
