/*
 * Turns enum values into their key names through Qt's meta-object data, with one template behind
 * the three overloads.
 */
#include "client/modules/shell/gui/game/GameInformationMessageEnums.h"

#include <QMetaEnum>

namespace Gui::Game {

namespace {
// E must be registered with Q_ENUM. A value without a key gives a null string.
template <typename E> QString keyName(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}
}

QString GameInformationMessageEnums::toString(Hint hint)
{
    return keyName(hint);
}

QString GameInformationMessageEnums::toString(Operation operation)
{
    return keyName(operation);
}

QString GameInformationMessageEnums::toString(Status status)
{
    return keyName(status);
}

}

#include "moc_GameInformationMessageEnums.cpp"
