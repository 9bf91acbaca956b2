#include "client/modules/shell/gui/message/Api.h"

#include <QMetaType>

namespace Gui::Message {

Api::Api(QObject* parent)
    : QObject(parent)
{
    // The short names are how the signatures and queued calls name the two types.
    qRegisterMetaType<Shared::Client::Message::Enum>("Shared::Client::Message::Enum");
    qRegisterMetaType<Shared::Client::Message::Enum>("MessageEnum");
    qRegisterMetaType<MessageType>("Gui::Message::Api::MessageType");
    qRegisterMetaType<MessageType>("MessageType");
}

void Api::showMessage(MessageType type, Shared::Client::Message::Enum message, const QVariantMap& placeholders)
{
    emit showMessageRequested(type, message, placeholders);
}

}

#include "moc_Api.cpp"
