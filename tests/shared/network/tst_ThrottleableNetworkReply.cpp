/*
 * Checks how a ThrottleableNetworkReply passes on the data, errors and end of a network reply,
 * with a speed limit, without one, and when the limit changes on the way. A Received is connected
 * to the transfer before start(), because a reply may be reported in full before that call
 * returns; the test then waits in the event loop and looks at the recorded pieces and events.
 * Several tests tell apart what the reply has received and what was handed over, the difference
 * being what is still buffered. The tests run once for each row that RequestPaths adds, with a
 * shared manager that init() sets up anew.
 */
#include "shared/network/NetworkManager.h"
#include "shared/network/ThrottleableNetworkReply.h"

#include "tests/common/RequestPaths.h"
#include "tests/common/TestHttpServer.h"

#include <QSignalSpy>
#include <QTest>

using Shared::Network::ThrottleableNetworkReply;

namespace {

// How long a test waits for a transfer to get going: far beyond what it takes, so that a busy machine does not fail it.
constexpr int waitMs = 60000;

// Multiplying by 7 alone would repeat after 256 bytes; the second term moves the pattern on every
// 251 bytes, so that lost or swapped blocks are noticed. Index 251 gives 251 * 7 + 1 = 1758,
// stored as 222 and not 221.
QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int index = 0; index < size; ++index)
        data[index] = char((index * 7 + index / 251) & 0xff);
    return data;
}

// What a ThrottleableNetworkReply hands over, piece by piece, and how it ended.
struct Received : QObject
{
    // Connections use this object as their context and end with it. The tests declare it after the
    // transfer, so it is destroyed first and a signal from the transfer's destructor cannot reach
    // it.
    explicit Received(ThrottleableNetworkReply& transfer)
    {
        // The pieces are kept apart, as the tests check their sizes as well as their content.
        // Events are not collapsed: there is one "data" for each piece.
        connect(&transfer, &ThrottleableNetworkReply::networkReplyUpdated, this, [this](const QByteArray& data) {
            pieces.append(data);
            events.append("data");
        });
        connect(&transfer, &ThrottleableNetworkReply::metaDataChanged, this, [this] { events.append("metaData"); });
        connect(&transfer, &ThrottleableNetworkReply::networkError, this, [this](QNetworkReply::NetworkError code) {
            errors.append(code);
            events.append("error");
        });
        // This counts what the reply has received, which under a limit runs ahead of handedOver().
        // The tests take the difference as the amount still buffered.
        connect(&transfer, &ThrottleableNetworkReply::progressChanged, this, [this](qint64 received, qint64) {
            progress = received;
        });
        connect(&transfer, &ThrottleableNetworkReply::finished, this, [this] {
            ++finished;
            events.append("finished");
        });
    }

    QByteArray data() const { return pieces.join(); }
    qint64 handedOver() const { return data().size(); }
    // Of the pieces from the one at that index on (up to the one before the last, unless asked).
    int largestPiece(int from = 0, bool withLast = false) const
    {
        // Stays 0 if the range holds no piece, and a check against a limit then passes without
        // having tested anything, so a caller should know first that there are enough pieces.
        int largest = 0;
        for (int index = from; index < pieces.size() - (withLast ? 0 : 1); ++index)
            largest = std::max(largest, int(pieces.at(index).size()));
        return largest;
    }

    QList<QByteArray> pieces;
    QStringList events;
    QList<QNetworkReply::NetworkError> errors;
    qint64 progress = 0;
    int finished = 0;
};

}

class tst_ThrottleableNetworkReply : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void withoutLimitDataFlowsAsItArrives();
    void limitCapsEveryPiece();
    void sameLimitTwiceChangesNothing();
    void removingTheLimitReadsTheRestAtOnce();
    void settingALimitAppliesToTheRunningReply();
    void stopHandsOverWhatIsBufferedThenNothing();
    void finishedReplyIsReportedBeforeStartReturns_data();
    void finishedReplyIsReportedBeforeStartReturns();
    void errorsAreRelayed();
    void withoutAReplyOnlyTheLimitChanges();

private:
    // The tests share the server, each with paths of its own, so a response set by one does not
    // replace that of another.
    TestHttpServer m_server;
    NetworkManager m_manager;
};

// Rows added in initTestCase_data() form QtTest's global data table: every test function runs once
// for each of them, combined with its own rows if it has any.
void tst_ThrottleableNetworkReply::initTestCase_data()
{
    RequestPaths::addRows();
}

void tst_ThrottleableNetworkReply::initTestCase()
{
    QVERIFY(m_server.listen());
}

// QtTest calls this before each run of a test function. The manager outlives the runs, so without
// this the setting of the previous row would stay in force.
void tst_ThrottleableNetworkReply::init()
{
    m_manager.setLightPathEnabled(RequestPaths::light());
}

void tst_ThrottleableNetworkReply::withoutLimitDataFlowsAsItArrives()
{
    // The 17 bytes past 3 MiB leave a short tail that must not get lost at the end.
    const QByteArray body = pattern(3 * 1024 * 1024 + 17);
    m_server.setResponse("/plain", TestHttpServer::Response::file(body));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/plain"))));
    QTRY_COMPARE(received.finished, 1);
    QCOMPARE(received.data(), body);
    QCOMPARE(received.events.first(), QStringLiteral("metaData"));
    QCOMPARE(received.events.last(), QStringLiteral("finished"));
    // Handed over as it came, never piled up into one piece.
    QVERIFY(received.pieces.size() > 1);
    // The reply can still be asked for its status and headers after it has finished; after stop()
    // it cannot.
    QCOMPARE(transfer.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(transfer.rawHeader("Content-Length"), QByteArray::number(body.size()));
}

void tst_ThrottleableNetworkReply::limitCapsEveryPiece()
{
    const qint64 limit = 8 * 1024;
    // 45,056 bytes, five and a half times the limit, so at least six pieces are needed. At one a
    // second that fits well into the 15 seconds allowed.
    const QByteArray body = pattern(int(limit * 5 + limit / 2));
    m_server.setResponse("/limited", TestHttpServer::Response::file(body));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    transfer.setMaximumSpeed(limit);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/limited"))));
    QTRY_COMPARE_WITH_TIMEOUT(received.finished, 1, 15000);
    QCOMPARE(received.data(), body);
    // A piece per second of at most the limit, also after the reply has ended with more than that in its buffer.
    QVERIFY2(received.largestPiece(0, true) <= limit, qPrintable(QString::number(received.largestPiece(0, true))));
    QVERIFY2(received.pieces.size() >= 4, qPrintable(QString::number(received.pieces.size())));
    QCOMPARE(received.events.last(), QStringLiteral("finished"));
}

void tst_ThrottleableNetworkReply::sameLimitTwiceChangesNothing()
{
    const qint64 limit = 32 * 1024;
    // Eight times the limit, so the transfer is still far from its end while the limits are
    // changed below.
    m_server.setResponse("/same", TestHttpServer::Response::file(pattern(int(limit * 8))));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    transfer.setMaximumSpeed(limit);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/same"))));
    // The reply's buffer holds data that was not handed over yet.
    QTRY_VERIFY_WITH_TIMEOUT(received.progress > received.handedOver(), waitMs);
    // No event loop runs from here to the second comparison, so the timer cannot add a piece in
    // between: an additional one could only come from setMaximumSpeed() itself.
    const int pieces = received.pieces.size();
    transfer.setMaximumSpeed(limit);
    QCOMPARE(received.pieces.size(), pieces);
    // Another limit counts from the next tick on: nothing goes out at once, which would let a burst past the
    // limit each time the transfers in flight share it anew.
    transfer.setMaximumSpeed(limit * 2);
    QCOMPARE(received.pieces.size(), pieces);
    QTRY_VERIFY_WITH_TIMEOUT(received.pieces.size() > pieces, waitMs);
    // The first piece after the change is already held to the new limit, 65,536 bytes.
    QVERIFY(received.pieces.at(pieces).size() <= limit * 2);
    transfer.stop();
}

void tst_ThrottleableNetworkReply::removingTheLimitReadsTheRestAtOnce()
{
    // At this limit the body would take minutes.
    const qint64 limit = 16 * 1024;
    // 8 MiB at 16 KiB a second is 512 seconds, so finishing within the 30 seconds below is
    // possible only if the limit is really gone.
    const QByteArray body = pattern(8 * 1024 * 1024);
    m_server.setResponse("/unlimit", TestHttpServer::Response::file(body));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    transfer.setMaximumSpeed(limit);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/unlimit"))));
    // Waits until data has arrived under the limit, so that the change meets a reply in the middle
    // of its work.
    QTRY_VERIFY_WITH_TIMEOUT(received.progress > 0, waitMs);
    transfer.setMaximumSpeed(0);
    QTRY_COMPARE_WITH_TIMEOUT(received.finished, 1, 30000);
    QCOMPARE(received.data(), body);
}

void tst_ThrottleableNetworkReply::settingALimitAppliesToTheRunningReply()
{
    const qint64 limit = 16 * 1024;
    // Large enough for the reply to be still running when the limit is set and measured; the check
    // that nothing has finished confirms it.
    m_server.setResponse("/limitLater", TestHttpServer::Response::file(pattern(64 * 1024 * 1024)));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/limitLater"))));
    QTRY_VERIFY_WITH_TIMEOUT(!received.pieces.isEmpty(), waitMs);
    transfer.setMaximumSpeed(limit);
    const int before = received.pieces.size();
    // Three more pieces leave at least one to measure. With before at 5 there are 8 pieces: index
    // 5 is skipped as the buffered one and index 7 as the last, so index 6 is checked.
    QTRY_VERIFY_WITH_TIMEOUT(received.pieces.size() >= before + 3, 10000);
    // The first piece after the change is what was buffered; the timer's pieces keep to the limit.
    QVERIFY2(
        received.largestPiece(before + 1) <= limit, qPrintable(QString::number(received.largestPiece(before + 1))));
    QCOMPARE(received.finished, 0);
    transfer.stop();
}

void tst_ThrottleableNetworkReply::stopHandsOverWhatIsBufferedThenNothing()
{
    const qint64 limit = 32 * 1024;
    const QByteArray small = "the second reply";
    m_server.setResponse("/stopped", TestHttpServer::Response::file(pattern(int(limit * 16))));
    m_server.setResponse("/next", TestHttpServer::Response::file(small));
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    transfer.setMaximumSpeed(limit);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/stopped"))));
    QTRY_VERIFY_WITH_TIMEOUT(received.progress > received.handedOver(), waitMs);
    // With 100,000 bytes received and two pieces of 32,768 handed over, 34,464 are left, and
    // stop() must hand over exactly these, in one piece and before it returns, even though that is
    // more than the limit.
    const qint64 buffered = received.progress - received.handedOver();
    const int pieces = received.pieces.size();
    transfer.stop();
    QCOMPARE(received.pieces.size(), pieces + 1);
    QCOMPARE(qint64(received.pieces.last().size()), buffered);
    // After stop() the transfer has no reply to ask any more, so the status is null.
    QVERIFY(transfer.attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull());

    // Whatever the stopped reply still had on its way never shows up among the next reply's data.
    transfer.setMaximumSpeed(0);
    const int stoppedPieces = received.pieces.size();
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/next"))));
    // This counts the second reply only: stopping the first one must not report finished, or the
    // count would be reached too early or passed.
    QTRY_COMPARE(received.finished, 1);
    QCOMPARE(received.pieces.mid(stoppedPieces).join(), small);
}

void tst_ThrottleableNetworkReply::finishedReplyIsReportedBeforeStartReturns_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("data");
    // Qt answers a data URL without any network, so the reply is already complete when start()
    // receives it and its signals have gone by.
    QTest::newRow("data") << QUrl(QStringLiteral("data:text/plain,hello"))
                          << QStringList { "metaData", "data", "finished" } << QByteArray("hello");
    // Here the expected events stop at the error: no finished is recorded by the time start()
    // returns, unlike for an error during a running transfer.
    QTest::newRow("missing file") << QUrl(QStringLiteral("file:///nonexistent/file"))
                                  << QStringList { "metaData", "error" } << QByteArray();
}

void tst_ThrottleableNetworkReply::finishedReplyIsReportedBeforeStartReturns()
{
    QFETCH(QUrl, url);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, data);
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    Received received(transfer);
    transfer.start(QNetworkRequest(url));
    // There is no waiting between start() and this line, so the events must have been recorded
    // within the call.
    QCOMPARE(received.events, events);
    QCOMPARE(received.data(), data);
}

void tst_ThrottleableNetworkReply::errorsAreRelayed()
{
    TestHttpServer::Response cut = TestHttpServer::Response::file(pattern(100000));
    // 1000 of 100,000 bytes arrive before the connection closes. They must still be handed over,
    // the error be reported just once, and finished follow nevertheless.
    cut.stopAfter = 1000;
    cut.stop = TestHttpServer::Stop::Close;
    m_server.setResponse("/cut", cut);
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    Received received(transfer);
    transfer.start(QNetworkRequest(m_server.url(QStringLiteral("/cut"))));
    QTRY_COMPARE(received.finished, 1);
    QCOMPARE(received.errors, QList<QNetworkReply::NetworkError> { QNetworkReply::RemoteHostClosedError });
    QCOMPARE(received.handedOver(), qint64(1000));
}

// Before the first start() there is no reply: stop() does nothing and sends no signal, the limit
// is simply remembered, and questions about the answer give null, false or empty values.
void tst_ThrottleableNetworkReply::withoutAReplyOnlyTheLimitChanges()
{
    ThrottleableNetworkReply transfer(&m_manager, nullptr);
    Received received(transfer);
    transfer.stop();
    transfer.setMaximumSpeed(1000);
    QCOMPARE(transfer.maximumSpeed(), qint64(1000));
    QVERIFY(received.events.isEmpty());
    QVERIFY(transfer.attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull());
    QVERIFY(transfer.header(QNetworkRequest::ContentLengthHeader).isNull());
    QVERIFY(!transfer.hasRawHeader("Content-Length"));
    QVERIFY(transfer.rawHeader("Content-Length").isEmpty());
}

// A QCoreApplication is enough here: the tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(tst_ThrottleableNetworkReply)
#include "tst_ThrottleableNetworkReply.moc"
