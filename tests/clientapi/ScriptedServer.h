#pragma once

#include "shared/jsonrpc/JsonRpcStreamReader.h"

#include <QByteArrayList>
#include <QJsonObject>
#include <QLocalServer>

class QLocalSocket;

// A stand-in for the client at the client's socket that answers every request as told, for the replies the
// real client never sends: error objects of every shape, replies cut into pieces written one after another, or
// no reply at all.
class ScriptedServer : public QObject
{
    Q_OBJECT
public:
    explicit ScriptedServer(
        const QString& path, QLocalServer::SocketOptions options = QLocalServer::NoOptions, QObject* parent = nullptr);

    bool isListening() const { return m_server.isListening(); }

    // The reply, cut into that many pieces of about the same size, written one by one with a pause between;
    // "%ID%" stands for the request's id. An empty reply: the connection stays open without one.
    void setReply(const QByteArray& reply, int pieces = 1)
    {
        m_reply = reply;
        m_pieceCount = pieces;
    }
    int requestCount() const { return m_requests.size(); }
    QJsonObject lastRequest() const { return m_requests.isEmpty() ? QJsonObject() : m_requests.last(); }

private:
    void accept();
    void readRequest(QLocalSocket* socket, JsonRpcStreamReader* reader);
    void writePiece(QLocalSocket* socket, QByteArrayList pieces);

    QLocalServer m_server;
    QByteArray m_reply;
    int m_pieceCount = 1;
    QList<QJsonObject> m_requests;
};
