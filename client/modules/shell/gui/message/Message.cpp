/*
 * Translates a message code into its key name using Qt's meta-object data.
 */
#include "client/modules/shell/gui/message/Message.h"

#include <QMetaEnum>

namespace Shared::Client {

QString Message::toString(Enum message)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKeys(message));
}

}

#include "moc_Message.cpp"
