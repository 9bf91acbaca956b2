#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

class CurlHttpReply;

// The transfers of one network manager's CurlHttpReply objects, run by one libcurl multi handle on the manager's
// thread: its sockets are watched by the thread's event loop, so nothing blocks and no other thread is involved.
// Connections are kept and reused between requests, at most as many to one host as Qt's stack opens, so that a
// manager's siblings still add connections as they do to Qt's own.
class CurlHttpSession : public QObject
{
    Q_OBJECT
public:
    explicit CurlHttpSession(QObject* parent = nullptr);
    ~CurlHttpSession() override;

    void add(CurlHttpReply* reply);
    // Ends the reply's transfer at once; nothing more arrives for it.
    void remove(CurlHttpReply* reply);
    // A reply whose buffer has room again: its transfer goes on.
    void resume(CurlHttpReply* reply);

private:
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* session, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* session);

    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    // Ends what libcurl reports done, then tells each reply's owner what arrived, outside of libcurl's calls.
    void settle();

    CURLM* m_multi = nullptr;
    struct Watch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    QHash<curl_socket_t, Watch> m_watches;
    QTimer m_timer;
    QSet<CurlHttpReply*> m_replies;
    // Ended since the last settle: their owners still hear of it there.
    QList<QPointer<CurlHttpReply>> m_ending;
    bool m_acting = false;
};
