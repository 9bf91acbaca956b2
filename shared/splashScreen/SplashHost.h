#pragma once

#include "shared/splashScreen/HostMessage.h"

#include <QObject>
#include <QThread>

#include <functional>

class QLocalServer;

namespace SplashScreen {

// The receiving end of the splash host link: listens as the host window of a number and hands every message to
// a handler, on a thread of its own, so that a sender on any thread of this process (the client's main thread
// among them) gets its answer while that thread waits. Only processes of this user are answered.
class SplashHost
{
public:
    // Runs on the host's thread; its result is the message's answer.
    using Handler = std::function<qint64(const HostMessage& message)>;

    explicit SplashHost(Handler handler);
    // Stops listening and removes the socket.
    ~SplashHost();
    SplashHost(const SplashHost&) = delete;
    SplashHost& operator=(const SplashHost&) = delete;

    // Listens as the host window of that number (a socket left by an earlier host of the number is replaced);
    // returns when listening or failed.
    bool listen(quint64 hostWindow);
    quint64 hostWindow() const { return m_hostWindow; }

private:
    void accept();

    Handler m_handler;
    QThread m_thread;
    // Lives on m_thread, as do the server and its connections.
    QObject* m_context = nullptr;
    QLocalServer* m_server = nullptr;
    quint64 m_hostWindow = 0;
};

}
