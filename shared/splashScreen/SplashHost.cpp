/*
 * Runs a local server on its own thread and answers each message with the handler's result. The
 * constructor starts the thread, listen creates the server there, and accept gives every
 * connection its own buffer. The server and its sockets are touched only on that thread, which is
 * why listen and the destructor hand their work to m_context and block until it is done.
 */
#include "shared/splashScreen/SplashHost.h"

#include "shared/platform/PeerIdentity.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <memory>

namespace SplashScreen {

SplashHost::SplashHost(Handler handler)
    : m_handler(std::move(handler))
{
    m_thread.setObjectName(QStringLiteral("splash host"));
    m_context = new QObject();
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SplashHost::~SplashHost()
{
    // The server's sockets are its children and go with it. Calling this, or listen, from the
    // handler would deadlock, as the thread would wait for itself.
    QMetaObject::invokeMethod(
        m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Its thread has ended by now, so it can be deleted from this one.
    delete m_context;
}

bool SplashHost::listen(quint64 hostWindow)
{
    bool listening = false;
    QMetaObject::invokeMethod(
        m_context,
        [this, hostWindow, &listening] {
            delete m_server;
            m_server = new QLocalServer(m_context);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            const QString path = hostSocketPath(hostWindow);
            // A socket file left behind would make listen fail because the address is in use.
            QLocalServer::removeServer(path);
            listening = m_server->listen(path);
            if (listening)
                QObject::connect(m_server, &QLocalServer::newConnection, m_context, [this] { accept(); });
        },
        Qt::BlockingQueuedConnection);
    m_hostWindow = listening ? hostWindow : 0;
    return listening;
}

void SplashHost::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // The runtime folder is the user's alone; the check keeps it so should its mode ever change.
        if (PeerIdentity::credentialsOf(socket->socketDescriptor()).userId() != PeerIdentity::currentUserId()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Shared with the lambda, so a partly received message is kept between reads for as long
        // as the connection lasts.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            HostMessage message;
            bool malformed = false;
            while (HostMessage::take(*buffer, message, malformed))
                socket->write(HostMessage::encodeAnswer(m_handler(message)));
            // After a bad header the start of the next message is unknown, so the connection is
            // ended.
            if (malformed)
                socket->abort();
        });
    }
}

}
