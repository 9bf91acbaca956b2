/*
 * Checks how a host number is read from text, and how progress, texts and the close travel from
 * the SplashScreen functions to a host on a local socket. Those functions keep the current host
 * number and a ready flag for the whole process, so init clears both before each test.
 * RecordingHost plays the receiving end and answers each message, which is what lets a send
 * return; the tests then compare what it stored. Each test that needs a socket takes its own
 * numbers from hostNumber.
 */
#include "shared/splashScreen/SplashHost.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QMutex>
#include <QTest>

namespace {

// A host of the test's own that keeps every message it receives.
class RecordingHost
{
public:
    explicit RecordingHost(quint64 number)
        : m_host([this](const SplashScreen::HostMessage& message) {
            // The sending test thread is blocked until the answer comes, so the handler runs on
            // another thread than messages() and the list needs the lock.
            QMutexLocker lock(&m_lock);
            m_messages << message;
            return qint64(0);
        })
    {
        m_host.listen(number);
    }

    // Returns a copy made under the lock, so the caller can read it while further messages arrive.
    QList<SplashScreen::HostMessage> messages() const
    {
        QMutexLocker lock(&m_lock);
        return m_messages;
    }

private:
    mutable QMutex m_lock;
    QList<SplashScreen::HostMessage> m_messages;
    // Declared last, so it is built after the lock and the list that its handler uses, and
    // destroyed before them.
    SplashScreen::SplashHost m_host;
};

// Process 4321 with offset 3 gives 43213, so test runs at the same time use different sockets.
// Offsets have to stay below 10, or they would run into the numbers of the next process id.
quint64 hostNumber(int offset)
{
    return quint64(QCoreApplication::applicationPid()) * 10 + quint64(offset);
}

}

// The link between the programs that report the start and the window that shows it, with hosts of the test's
// own on the link's sockets.
class tst_SplashHostLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void readsTheHostFromText_data();
    void readsTheHostFromText();
    void takesOnlyAHostThatListens();
    void sendsProgressAsTheHostExpectsIt_data();
    void sendsProgressAsTheHostExpectsIt();
    void sendsTextsOnlyToTheOwnSplash();
    void closesOnce();
    void forgetsAHostThatIsGoneOrSilent();
};

void tst_SplashHostLink::init()
{
    // Setting the number directly makes no check for a listening host, unlike parsing it from
    // text.
    SplashScreen::setHostWindow(0);
    SplashScreen::setHostReady(false);
}

void tst_SplashHostLink::readsTheHostFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("host");
    // A host item counts after ? or &, and its value has to be digits alone up to the next & or
    // blank. The result 0 stands for no host, so "?host=12abc" gives 0 and not 12.
    QTest::newRow("URI query") << "zkclient://start?host=1234&msgId=7" << quint64(1234);
    QTest::newRow("after &") << "zkclient://start?game=x&host=55" << quint64(55);
    QTest::newRow("arguments joined") << "--hidden-start ?host=9 --quit" << quint64(9);
    QTest::newRow("the first of two wins") << "?host=12&host=34" << quint64(12);
    QTest::newRow("host=0") << "?host=0" << quint64(0);
    QTest::newRow("no host item") << "zkclient://start?game=x" << quint64(0);
    QTest::newRow("after / it is no item") << "zkclient://start/host=12" << quint64(0);
    QTest::newRow("not only digits") << "?host=12abc" << quint64(0);
    // This is 2^64, one more than the largest quint64, 18446744073709551615.
    QTest::newRow("overflow") << "?host=18446744073709551616" << quint64(0);
    QTest::newRow("followed by a space") << "?host=21 --quit" << quint64(21);
    QTest::newRow("negative") << "?host=-5" << quint64(0);
}

void tst_SplashHostLink::readsTheHostFromText()
{
    QFETCH(QString, text);
    QFETCH(quint64, host);
    QCOMPARE(SplashScreen::hostWindowFromText(text), host);
}

void tst_SplashHostLink::takesOnlyAHostThatListens()
{
    const quint64 number = hostNumber(1);
    // Nobody listens on the number yet, so it is read but not taken. The same number is accepted
    // below once the host exists.
    SplashScreen::parseHostWindow(QStringLiteral("?host=%1").arg(number));
    QCOMPARE(SplashScreen::hostWindow(), quint64(0));
    RecordingHost host(number);
    SplashScreen::parseHostWindowFromArguments({ QStringLiteral("zkclient://start?host=%1").arg(number) });
    QCOMPARE(SplashScreen::hostWindow(), number);
    // A later text without a listening host leaves it.
    SplashScreen::parseHostWindow(QStringLiteral("?host=0"));
    SplashScreen::parseHostWindow(QStringLiteral("?host=%1").arg(hostNumber(2)));
    QCOMPARE(SplashScreen::hostWindow(), number);
}

void tst_SplashHostLink::sendsProgressAsTheHostExpectsIt_data()
{
    QTest::addColumn<float>("percent");
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("data");
    QTest::addColumn<int>("bytes");
    // The payload is UTF-16 with a terminator: 14 characters of 2 bytes plus 2 make 30. A
    // character beyond the BMP takes two units, so the last row has 4 + 2 = 6 bytes.
    QTest::newRow("0.5 of the way") << 50.0f << "Client.Loading" << 50u << 30;
    QTest::newRow("0.999 truncates") << 99.9f << "Client.Loading" << 99u << 30;
    QTest::newRow("empty text: only the terminator") << 10.0f << "" << 10u << 2;
    QTest::newRow("beyond the BMP") << 100.0f << QString::fromUtf8("\xF0\x9F\x98\x80") << 100u << 6;
}

void tst_SplashHostLink::sendsProgressAsTheHostExpectsIt()
{
    QFETCH(float, percent);
    QFETCH(QString, text);
    QFETCH(quint32, data);
    QFETCH(int, bytes);
    RecordingHost host(hostNumber(3));
    SplashScreen::setHostWindow(hostNumber(3));
    SplashScreen::sendProgress(percent, text);
    // The send waits for the host's answer: the message is there when it returns.
    const QList<SplashScreen::HostMessage> messages = host.messages();
    QCOMPARE(messages.size(), 1);
    // These numbers are what the host recognises a progress report by, so they are written out
    // here instead of being taken from the code under test.
    QCOMPARE(messages.first().message, quint32(0x004A));
    QCOMPARE(messages.first().wParam, quint32(0x8003));
    QCOMPARE(messages.first().data, data);
    QCOMPARE(messages.first().payload.size(), bytes);
    QCOMPARE(messages.first().progressText(), text);
}

// sendProgressText depends on the ready flag and is dropped without it, while sendProgress reaches
// a host in either case. The message count goes 0, 1, 2 accordingly.
void tst_SplashHostLink::sendsTextsOnlyToTheOwnSplash()
{
    RecordingHost host(hostNumber(4));
    SplashScreen::setHostWindow(hostNumber(4));
    SplashScreen::sendProgressText("Client.Loading", 0);
    QCOMPARE(host.messages().size(), 0);
    SplashScreen::sendProgress(20, QStringLiteral("DownloadUpdate"));
    QCOMPARE(host.messages().size(), 1);
    SplashScreen::setHostReady(true);
    SplashScreen::sendProgressText("Client.Loading", 0);
    QCOMPARE(host.messages().size(), 2);
    QCOMPARE(host.messages().last().progressText(), QStringLiteral("Client.Loading"));
}

void tst_SplashHostLink::closesOnce()
{
    RecordingHost host(hostNumber(5));
    SplashScreen::setHostWindow(hostNumber(5));
    // The close returns the number it closed and forgets it, so the second call finds no host,
    // returns 0 and sends nothing.
    QCOMPARE(SplashScreen::closeHostWindow(0), hostNumber(5));
    QCOMPARE(SplashScreen::closeHostWindow(0), quint64(0));
    QCOMPARE(host.messages().size(), 1);
    QCOMPARE(host.messages().first().message, quint32(0x8002));
    QCOMPARE(host.messages().first().wParam, quint32(0));
    // After the close every progress is dropped.
    SplashScreen::sendProgress(50, QStringLiteral("DownloadUpdate"));
    QCOMPARE(host.messages().size(), 1);
}

void tst_SplashHostLink::forgetsAHostThatIsGoneOrSilent()
{
    // Nobody listens on the number.
    SplashScreen::setHostWindow(hostNumber(6));
    SplashScreen::sendProgress(50, QStringLiteral("DownloadUpdate"));
    // A failed connection clears the number, so the failure costs time once and not on each
    // report.
    QCOMPARE(SplashScreen::hostWindow(), quint64(0));
    // A host that takes the connection and never answers: this thread, which would answer, waits in the send.
    QLocalServer silent;
    // A socket file left by a crashed run would make listen fail.
    QLocalServer::removeServer(SplashScreen::hostSocketPath(hostNumber(7)));
    QVERIFY(silent.listen(SplashScreen::hostSocketPath(hostNumber(7))));
    SplashScreen::setHostWindow(hostNumber(7));
    SplashScreen::sendProgress(50, QStringLiteral("DownloadUpdate"));
    // The send has to give up waiting by itself, as no answer can come, and then treats the host
    // like one that is gone.
    QCOMPARE(SplashScreen::hostWindow(), quint64(0));
    // Later reports go nowhere instead of waiting again.
    SplashScreen::sendProgress(60, QStringLiteral("DownloadUpdate"));
    QCOMPARE(SplashScreen::closeHostWindow(0), quint64(0));
}

QTEST_GUILESS_MAIN(tst_SplashHostLink)
#include "tst_SplashHostLink.moc"
