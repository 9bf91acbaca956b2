#pragma once

#include "shared/promise/Deferred.h"

#include <QByteArray>
#include <QMetaType>
#include <QNetworkReply>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

namespace QtPromise {

// A deferred for one network reply: resolves with ReplyData when the reply finishes without a network error,
// rejects with Error otherwise (also when the reply is destroyed before it finishes), and notifies Progress
// while data goes up or down. It does not own the reply.
class NetworkDeferred : public Deferred
{
    Q_OBJECT
public:
    using Ptr = QSharedPointer<NetworkDeferred>;

    struct ReplyData
    {
        QByteArray data;
        // Null once the reply has been deleted.
        QPointer<QNetworkReply> qReply;
    };

    struct Error
    {
        QNetworkReply::NetworkError code = QNetworkReply::NoError;
        QString message;
        ReplyData replyData;
    };

    struct Progress
    {
        enum Direction { Download, Upload };
        Direction direction = Download;
        qint64 current = 0;
        // -1 when unknown.
        qint64 total = -1;
    };

    // Call it in the reply's thread.
    static Ptr create(QNetworkReply* reply);

    QNetworkReply* reply() const { return m_reply; }

private:
    explicit NetworkDeferred(QNetworkReply* reply);

    void onFinished();
    void onDestroyed();

    QPointer<QNetworkReply> m_reply;
};

}

Q_DECLARE_METATYPE(QtPromise::NetworkDeferred::ReplyData)
Q_DECLARE_METATYPE(QtPromise::NetworkDeferred::Error)
Q_DECLARE_METATYPE(QtPromise::NetworkDeferred::Progress)
