#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <memory>

class QSocketNotifier;
class CurlNetworkReply;

// One libcurl multi handle driven by the event loop of the thread it lives on: curl names the sockets it waits on
// and the time it next needs to run, and socket notifiers and one timer call it back. Its connection cache is what
// keeps connections alive between the transfers of one manager, at most six to a host as Qt's stack opens; more
// transfers to a host wait for a free one.
//
// curl calls the transfers' callbacks while it runs, when nothing may add, remove or pause a transfer; so the
// callbacks only store what came, and what the owners are told goes out once curl has returned: every transfer
// that took something in is handed to CurlNetworkReply::deliver, every ended one to CurlNetworkReply::complete.
class CurlMultiDriver : public QObject
{
    Q_OBJECT
public:
    explicit CurlMultiDriver(QObject* parent = nullptr);
    // Takes the transfers still running off the handle; their replies no longer hear of them.
    ~CurlMultiDriver() override;

    // Starts the reply's transfer.
    void add(CurlNetworkReply* reply, CURL* easy);
    // Ends a transfer before its time; nothing more comes of it.
    void remove(CURL* easy);
    // A transfer's callback stored something for its owner (called from within curl).
    void noteArrival(CurlNetworkReply* reply);
    // Something came outside a run of curl (a paused transfer resumed): it goes out from the event loop.
    void scheduleDelivery(CurlNetworkReply* reply);

private:
    struct Watch;

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);
    void run(curl_socket_t socket, int events);
    // Tells the owners what the last run brought, and ends the transfers it ended.
    void dispatch();
    // curl no longer waits on the socket: its notifiers are off, and kept for the next socket of that number.
    void forget(curl_socket_t socket);

    CURLM* m_multi;
    QTimer m_timer;
    // Every socket number curl has waited on, with its notifiers.
    QHash<curl_socket_t, Watch*> m_watches;
    QHash<CURL*, CurlNetworkReply*> m_transfers;
    QList<QPointer<CurlNetworkReply>> m_arrivals;
    bool m_deliveryScheduled = false;
};
