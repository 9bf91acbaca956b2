#pragma once

#include <QWebChannelAbstractTransport>

#include <string>

namespace lumet {

class QBrowserView;

// Joins a view's QWebChannel to its page. Messages from the page arrive as JSON text (textMessageReceived) and
// go to the channel when they are JSON objects; anything else is dropped with a warning. Messages of the channel
// leave as compact JSON text through the view to its host window, which hands them to the page's main frame.
class CefChannelTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT
public:
    explicit CefChannelTransport(QBrowserView* view);

    void sendMessage(const QJsonObject& message) override;

public slots:
    void textMessageReceived(std::string message);

private:
    QBrowserView* const m_view;
};

}
