#include "lumet/browser/CefChannelTransport.h"

#include "lumet/browser/QBrowserView.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstring>

namespace lumet {

namespace {

// The text as far as the first NUL (what the page sends is a C string on its way here), without a copy: it must
// not outlive the string.
QByteArray untilNul(const std::string& text)
{
    return QByteArray::fromRawData(text.c_str(), int(std::strlen(text.c_str())));
}

}

CefChannelTransport::CefChannelTransport(QBrowserView* view)
    : QWebChannelAbstractTransport(view)
    , m_view(view)
{
}

void CefChannelTransport::sendMessage(const QJsonObject& message)
{
    const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
    m_view->SendWebChannelMessage(std::string(text.constData(), std::strlen(text.constData())));
}

void CefChannelTransport::textMessageReceived(std::string message)
{
    const QByteArray text = untilNul(message);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Failed to parse text message as JSON object:" << text << "Error is:" << error.errorString();
        return;
    }
    if (!document.isObject()) {
        qWarning() << "Received JSON message that is not an object: " << text;
        return;
    }
    emit messageReceived(document.object(), this);
}

}

#include "moc_CefChannelTransport.cpp"
