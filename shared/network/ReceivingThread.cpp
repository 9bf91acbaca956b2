#include "shared/network/ReceivingThread.h"

#include "shared/network/CurlHttpReply.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPair>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace {

// What the two sides of one answer share: the answer's head and end as the receiving side saw them, and the body
// received and not yet read, from readOffset on in one array that the reader can take as it is.
struct Channel
{
    QMutex lock;
    QHash<int, QVariant> attributes;
    QList<QPair<QByteArray, QByteArray>> headers;
    QUrl url;
    QByteArray pending;
    qint64 readOffset = 0;
    qint64 received = 0;
    qint64 total = -1;
    // The most bytes held here, 0 for no bound: the reply's read buffer size, as its owner set it.
    qint64 bound = 0;
    // A call telling of new bytes is on its way to the reply, which takes what arrived until it runs.
    bool told = false;
    // The receiving side stopped for want of room, and waits to be told there is some.
    bool waiting = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;

    qint64 buffered() const { return pending.size() - readOffset; }
    bool hasRoom() const { return bound <= 0 || buffered() < bound; }

    // Up to limit bytes (all when 0) of what was received and not read, under the lock; the whole array as it is
    // when it all goes.
    QByteArray take(qint64 limit)
    {
        if (readOffset == 0 && (limit <= 0 || limit >= pending.size())) {
            QByteArray all;
            all.swap(pending);
            return all;
        }
        const qint64 size = limit > 0 ? std::min(limit, buffered()) : buffered();
        const QByteArray part = pending.mid(int(readOffset), int(size));
        readOffset += size;
        if (readOffset == pending.size()) {
            pending.clear();
            readOffset = 0;
        }
        return part;
    }
};

}

// The receiving side of one answer, on the receiving thread: it takes the body out of its manager's reply as it
// arrives, as long as the channel has room, and tells the reply of the owner's thread of the head, of new bytes
// (once until that reply took them) and of the end, in that order.
class Receiver : public QObject
{
    Q_OBJECT
public:
    explicit Receiver(std::shared_ptr<Channel> channel)
        : m_channel(std::move(channel))
    {
    }

    void start(QNetworkAccessManager* manager, const QNetworkRequest& request)
    {
        setParent(manager);
        m_reply = manager->get(request);
        m_reply->setParent(this);
        {
            const QMutexLocker lock(&m_channel->lock);
            m_bound = m_channel->bound;
        }
        m_reply->setReadBufferSize(m_bound);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Receiver::takeHead);
        connect(m_reply, &QIODevice::readyRead, this, &Receiver::pump);
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
            const QMutexLocker lock(&m_channel->lock);
            m_channel->total = total;
        });
        connect(m_reply, &QNetworkReply::finished, this, [this] {
            m_finished = true;
            pump();
        });
    }

    // Takes what the reply holds while there is room; once the reply has ended and handed over everything, tells
    // of the end.
    void pump()
    {
        if (!m_reply || m_ended)
            return;
        bool told = false;
        {
            const QMutexLocker lock(&m_channel->lock);
            // Qt's own buffer holds as much as the channel may: the sender is held back once both are full.
            if (m_bound != m_channel->bound) {
                m_bound = m_channel->bound;
                m_reply->setReadBufferSize(m_bound);
            }
            for (qint64 available = m_reply->bytesAvailable(); available > 0; available = m_reply->bytesAvailable()) {
                if (!m_channel->hasRoom()) {
                    m_channel->waiting = true;
                    break;
                }
                const qint64 room = m_channel->bound > 0 ? m_channel->bound - m_channel->buffered() : available;
                const QByteArray block = m_reply->read(std::min(available, room));
                if (block.isEmpty())
                    break;
                // One array for what the reader has not taken yet, so that it takes it without a copy.
                if (m_channel->pending.isEmpty())
                    m_channel->pending = block;
                else
                    m_channel->pending.append(block);
                m_channel->received += block.size();
                if (!m_channel->told)
                    told = m_channel->told = true;
            }
        }
        if (told)
            emit bytesArrived();
        if (m_finished && m_reply->bytesAvailable() == 0) {
            m_ended = true;
            {
                const QMutexLocker lock(&m_channel->lock);
                m_channel->error = m_reply->error();
                m_channel->errorText = m_reply->errorString();
                copyHead();
            }
            emit ended();
        }
    }

signals:
    void headArrived();
    void bytesArrived();
    void ended();

private:
    void takeHead()
    {
        {
            const QMutexLocker lock(&m_channel->lock);
            copyHead();
        }
        emit headArrived();
    }

    // Under the channel's lock.
    void copyHead()
    {
        for (int code = QNetworkRequest::HttpStatusCodeAttribute; code < QNetworkRequest::User; ++code) {
            const QVariant value = m_reply->attribute(QNetworkRequest::Attribute(code));
            if (value.isValid())
                m_channel->attributes.insert(code, value);
        }
        m_channel->headers = m_reply->rawHeaderPairs();
        m_channel->url = m_reply->url();
        // The progress the manager's own reply tells counts against the length its head gave, from the first bytes.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && m_channel->total < 0)
            m_channel->total = length.toLongLong();
    }

    std::shared_ptr<Channel> m_channel;
    QPointer<QNetworkReply> m_reply;
    qint64 m_bound = 0;
    bool m_finished = false;
    bool m_ended = false;
};

namespace {

// The reply of the owner's thread: it reads the answer as the receiving side took it, and says what it heard as
// the manager's own reply would, in the same order: metaDataChanged, readyRead and downloadProgress, errorOccurred,
// finished.
class ReceivedReply : public QNetworkReply
{
    Q_OBJECT
public:
    ReceivedReply(const QNetworkRequest& request, const QNetworkAccessManager& owner)
        : QNetworkReply(const_cast<QNetworkAccessManager*>(&owner))
        , m_channel(std::make_shared<Channel>())
        , m_owner(const_cast<QNetworkAccessManager*>(&owner))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    // Made on the owner's thread and moved to the receiving thread, which starts it.
    void receiveOn(QThread* thread, QNetworkAccessManager* manager, const QNetworkRequest& request)
    {
        m_receiver = new Receiver(m_channel);
        connect(m_receiver, &Receiver::headArrived, this, &ReceivedReply::takeHead, Qt::QueuedConnection);
        connect(m_receiver, &Receiver::bytesArrived, this, &ReceivedReply::takeBytes, Qt::QueuedConnection);
        connect(m_receiver, &Receiver::ended, this, &ReceivedReply::end, Qt::QueuedConnection);
        // Only through queued calls from here on: the receiver goes with its thread's manager, or when asked.
        connect(this, &ReceivedReply::roomMade, m_receiver, &Receiver::pump, Qt::QueuedConnection);
        connect(this, &QObject::destroyed, m_receiver, &QObject::deleteLater, Qt::QueuedConnection);
        m_receiver->moveToThread(thread);
        Receiver* receiver = m_receiver;
        QMetaObject::invokeMethod(
            receiver, [receiver, manager, request] { receiver->start(manager, request); }, Qt::QueuedConnection);
    }

    void abort() override
    {
        if (isFinished())
            return;
        stopReceiving();
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        emit errorOccurred(OperationCanceledError);
        setFinished(true);
        emit finished();
        QNetworkReply::close();
    }

    void close() override
    {
        stopReceiving();
        QNetworkReply::close();
    }

    qint64 bytesAvailable() const override
    {
        const QMutexLocker lock(&m_channel->lock);
        return m_channel->buffered() + QNetworkReply::bytesAvailable();
    }

    bool isSequential() const override { return true; }

    void setReadBufferSize(qint64 size) override
    {
        QNetworkReply::setReadBufferSize(size);
        {
            const QMutexLocker lock(&m_channel->lock);
            m_channel->bound = std::max<qint64>(0, size);
            m_channel->waiting = false;
        }
        if (m_receiver)
            emit roomMade();
    }

    // Up to limit bytes (all when 0) of the body received, as one array shared with the receiving side.
    QByteArray take(qint64 limit)
    {
        QByteArray bytes;
        bool room = false;
        {
            const QMutexLocker lock(&m_channel->lock);
            bytes = m_channel->take(limit);
            room = m_channel->waiting && m_channel->hasRoom();
            m_channel->waiting = m_channel->waiting && !room;
        }
        if (room)
            emit roomMade();
        return bytes;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const QByteArray bytes = take(maxSize);
        std::memcpy(data, bytes.constData(), size_t(bytes.size()));
        return bytes.isEmpty() && isFinished() ? -1 : bytes.size();
    }

    qint64 writeData(const char*, qint64) override { return -1; }

signals:
    void roomMade();

private:
    void stopReceiving()
    {
        if (!m_receiver)
            return;
        disconnect(m_receiver, nullptr, this, nullptr);
        // Deleting the receiver on its thread deletes its reply there, which ends the transfer.
        m_receiver->deleteLater();
        m_receiver = nullptr;
    }

    void applyHead()
    {
        const QMutexLocker lock(&m_channel->lock);
        for (auto attribute = m_channel->attributes.constBegin(); attribute != m_channel->attributes.constEnd();
             ++attribute)
            setAttribute(QNetworkRequest::Attribute(attribute.key()), attribute.value());
        for (const auto& header : qAsConst(m_channel->headers))
            setRawHeader(header.first, header.second);
        if (m_channel->url.isValid())
            setUrl(m_channel->url);
    }

    // Calls already on their way when the reply stopped receiving find it stopped.
    void takeHead()
    {
        if (!m_receiver)
            return;
        applyHead();
        storeCookies();
        emit metaDataChanged();
    }

    void takeBytes()
    {
        if (!m_receiver)
            return;
        qint64 received = 0;
        qint64 total = -1;
        {
            const QMutexLocker lock(&m_channel->lock);
            m_channel->told = false;
            received = m_channel->received;
            total = m_channel->total;
        }
        emit readyRead();
        tellProgress(received, total);
    }

    void end()
    {
        if (!m_receiver || isFinished())
            return;
        // What the manager's reply knows at its end (after no head at all, when the connection failed) is known
        // here too.
        applyHead();
        stopReceiving();
        QNetworkReply::NetworkError error = NoError;
        qint64 received = 0;
        qint64 total = -1;
        {
            const QMutexLocker lock(&m_channel->lock);
            error = m_channel->error;
            if (error != NoError)
                setError(error, m_channel->errorText);
            received = m_channel->received;
            total = m_channel->total;
        }
        // The manager's own reply tells of its progress at least once, an empty body's too, and at its end of the
        // whole when no length told it before.
        if (!m_progressTold || total < 0 || m_toldProgress != qMakePair(received, total))
            tellProgress(received, total < 0 ? received : total);
        if (error != NoError)
            emit errorOccurred(error);
        setFinished(true);
        emit finished();
    }

    void tellProgress(qint64 received, qint64 total)
    {
        m_progressTold = true;
        m_toldProgress = qMakePair(received, total);
        emit downloadProgress(received, total);
    }

    // The answer's cookies go into the owner's jar, as the owner's own stack would store them.
    void storeCookies()
    {
        const QVariant automatic = QNetworkRequest::Automatic;
        if (!m_owner || request().attribute(QNetworkRequest::CookieSaveControlAttribute, automatic) != automatic)
            return;
        QNetworkCookieJar* jar = m_owner->cookieJar();
        const QList<QNetworkCookie> cookies = header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        if (jar && !cookies.isEmpty())
            jar->setCookiesFromUrl(cookies, url());
    }

    std::shared_ptr<Channel> m_channel;
    QPointer<QNetworkAccessManager> m_owner;
    // Until the answer ended or the reply stopped it; lives on the receiving thread.
    Receiver* m_receiver = nullptr;
    bool m_progressTold = false;
    QPair<qint64, qint64> m_toldProgress;
};

}

bool ReceivingThread::takes(
    QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QNetworkAccessManager& manager)
{
    bool sizeKnown = false;
    const qint64 expected = request.attribute(CurlHttpReply::expectedBytesAttribute).toLongLong(&sizeKnown);
    if (!sizeKnown || expected < smallestTakenBody)
        return false;
    // Everything else that libcurl's way asks of a request (that the manager's cache, proxy, cookies and
    // redirections are not involved) is what this way asks too.
    QNetworkRequest small(request);
    small.setAttribute(CurlHttpReply::expectedBytesAttribute, qint64(0));
    return CurlHttpReply::takes(operation, small, manager);
}

bool ReceivingThread::takeReceived(QNetworkReply* reply, qint64 limit, QByteArray* bytes)
{
    auto* received = qobject_cast<ReceivedReply*>(reply);
    if (!received)
        return false;
    *bytes = received->take(limit);
    return true;
}

bool ReceivingThread::receives(const QNetworkReply* reply)
{
    return qobject_cast<const ReceivedReply*>(reply) != nullptr;
}

ReceivingThread::ReceivingThread(QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("Receiving"));
}

ReceivingThread::~ReceivingThread()
{
    quit();
    // The thread only runs its event loop, which ends at its next turn.
    wait();
}

void ReceivingThread::begin()
{
    start();
    m_ready.acquire();
}

QNetworkReply* ReceivingThread::get(const QNetworkRequest& request, const QNetworkAccessManager& owner)
{
    QNetworkRequest received(request);
    if (received.transferTimeout() <= 0)
        received.setTransferTimeout(owner.transferTimeout());
    // The cookies are the owner's: this thread's manager neither sends nor keeps any.
    received.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    received.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    auto* reply = new ReceivedReply(request, owner);
    reply->receiveOn(this, m_manager, received);
    return reply;
}

void ReceivingThread::clearConnectionCache()
{
    QNetworkAccessManager* manager = m_manager;
    QMetaObject::invokeMethod(
        manager, [manager] { manager->clearConnectionCache(); }, Qt::QueuedConnection);
}

void ReceivingThread::run()
{
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager = &manager;
    m_ready.release();
    exec();
    m_manager = nullptr;
}

#include "ReceivingThread.moc"
