/*
 * Registers the check outcomes as a meta type during static initialisation and turns an outcome
 * into its key text.
 */
#include "client/modules/games/gameManager/GameStart.h"

#include <QMetaEnum>

namespace {
const int requestResultRegistered = qRegisterMetaType<GameStart::RequestResult>("GameStart::RequestResult");
}

QString GameStart::keyText(RequestResult result)
{
    return QString::fromLatin1(QMetaEnum::fromType<RequestResult>().valueToKey(result));
}

#include "moc_GameStart.cpp"
