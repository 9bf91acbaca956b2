#pragma once

#include "client/modules/shell/gui/message/Message.h"

#include <QObject>
#include <QVariantMap>

namespace Gui::Message {

// The page object "messageService": client code asks the page to show a message to the player (a kind, a code
// and the values for the text's placeholders); the page listens to showMessageRequested and owns the texts.
class Api : public QObject
{
    Q_OBJECT
public:
    enum MessageType : int {
        Info = 0,
        Warning = 1,
        Error = 2,
    };
    Q_ENUM(MessageType)

    explicit Api(QObject* parent = nullptr);

public slots:
    void showMessage(
        MessageType type, Shared::Client::Message::Enum message, const QVariantMap& placeholders = QVariantMap());

signals:
    void showMessageRequested(MessageType type, Shared::Client::Message::Enum message, const QVariantMap& placeholders);
};

}

Q_DECLARE_METATYPE(Gui::Message::Api::MessageType)
