/*
 * Listens on a local socket and answers each request with the reply set beforehand. accept gives
 * every connection its own stream reader, readRequest records the requests and cuts the reply, and
 * writePiece sends the pieces through a timer, so the event loop must run between them.
 */
#include "tests/clientapi/ScriptedServer.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Long enough that the game's read has surely taken what came before and waits for more.
constexpr int pauseBetweenPieces = 200;

}

ScriptedServer::ScriptedServer(const QString& path, QLocalServer::SocketOptions options, QObject* parent)
    : QObject(parent)
{
    // A socket file left by an earlier run would make listen fail.
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(options);
    m_server.listen(path);
    connect(&m_server, &QLocalServer::newConnection, this, &ScriptedServer::accept);
}

void ScriptedServer::accept()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        auto* reader = new JsonRpcStreamReader;
        connect(socket, &QObject::destroyed, [reader] { delete reader; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] { readRequest(socket, reader); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, so it is read once right away.
        readRequest(socket, reader);
    }
}

void ScriptedServer::readRequest(QLocalSocket* socket, JsonRpcStreamReader* reader)
{
    for (const QByteArray& text : reader->feed(socket->readAll())) {
        const QJsonObject request = QJsonDocument::fromJson(text).object();
        m_requests.append(request);
        QByteArray reply = m_reply;
        reply.replace("%ID%", QByteArray::number(request.value("id").toInt()));
        QByteArrayList pieces;
        // Rounded up, so 10 bytes in 3 pieces go out as 4, 4 and 2. An empty reply yields no
        // pieces.
        const int size = (reply.size() + m_pieceCount - 1) / qMax(1, m_pieceCount);
        for (int start = 0; start < reply.size(); start += size)
            pieces.append(reply.mid(start, size));
        writePiece(socket, pieces);
    }
}

void ScriptedServer::writePiece(QLocalSocket* socket, QByteArrayList pieces)
{
    if (pieces.isEmpty())
        return;
    socket->write(pieces.takeFirst());
    socket->flush();
    // The game may disconnect during the pause, which deletes the socket.
    QPointer<QLocalSocket> alive(socket);
    QTimer::singleShot(pauseBetweenPieces, this, [this, alive, pieces] {
        if (alive)
            writePiece(alive, pieces);
    });
}

#include "moc_ScriptedServer.cpp"
