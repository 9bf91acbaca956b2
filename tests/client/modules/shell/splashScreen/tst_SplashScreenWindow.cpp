#include "client/modules/shell/splashScreen/SplashScreenWindow.h"
#include "shared/splashScreen/SplashHostLink.h"

#include <QProcess>
#include <QTest>

namespace {

// Whether two pictures of one size differ anywhere inside the rectangle.
bool differsIn(const QImage& a, const QImage& b, const QRect& area)
{
    const QRect inside = area.intersected(a.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
        }
    }
    return false;
}

// The band of the status line and the area of the percentage, in picture pixels.
QRect statusBand(const QSize& size)
{
    return QRect(0, size.height() - 27, size.width(), 22);
}

QRect percentArea(const QSize& size)
{
    return QRect(size.width() / 2 - 40, int(size.height() * 0.7) - 15, 80, 30);
}

QRect scaled(const QRect& area, qreal scale)
{
    return QRect(int(area.x() * scale), int(area.y() * scale), int(area.width() * scale), int(area.height() * scale));
}

}

// The client's own splash window: what it paints for each state, how it takes progress messages, and a second
// process driving it over the splash host link.
class tst_SplashScreenWindow : public QObject
{
    Q_OBJECT
private slots:
    void hasThePicture();
    void paints_data();
    void paints();
    void readsRightToLeft();
    void takesProgress();
    void isDrivenFromAnotherProcess();
};

void tst_SplashScreenWindow::hasThePicture()
{
    SplashScreenWindow window(false);
    QVERIFY(!window.picture().isNull());
}

void tst_SplashScreenWindow::paints_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("percent");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<bool>("statusDrawn");
    QTest::addColumn<bool>("percentDrawn");

    QTest::newRow("progress 0: the line, no percentage") << "Client.Loading" << 0u << 1.0 << true << false;
    QTest::newRow("100 is drawn") << "Client.Loading" << 100u << 1.0 << true << true;
    QTest::newRow("101 is kept, not drawn") << "Client.Loading" << 101u << 1.0 << true << false;
    QTest::newRow("scale 1.5") << "Client.Loading" << 50u << 1.5 << true << true;
    QTest::newRow("empty text: nothing, whatever the percent") << QString() << 50u << 1.0 << false << false;
    QTest::newRow("a line wider than the picture") << QString(400, QLatin1Char('W')) << 0u << 1.0 << true << false;
}

void tst_SplashScreenWindow::paints()
{
    QFETCH(QString, text);
    QFETCH(quint32, percent);
    QFETCH(qreal, scale);
    QFETCH(bool, statusDrawn);
    QFETCH(bool, percentDrawn);

    SplashScreenWindow bare(false);
    SplashScreenWindow window(false);
    QCOMPARE(window.takeProgress(text, percent), !text.isEmpty());
    QCOMPARE(window.percent(), text.isEmpty() ? 0u : percent);
    const QImage picture = window.render(scale);
    const QImage reference = bare.render(scale);
    const QSize size = window.picture().size();
    QCOMPARE(picture.size(), QSize(int(size.width() * scale), int(size.height() * scale)));
    QCOMPARE(differsIn(picture, reference, scaled(statusBand(size), scale)), statusDrawn);
    QCOMPARE(differsIn(picture, reference, scaled(percentArea(size), scale)), percentDrawn);
    // Above both texts the picture is the bare one.
    QVERIFY(!differsIn(picture, reference, scaled(QRect(0, 0, size.width(), size.height() / 2), scale)));
    if (text.size() > 100) {
        // Wider than the picture: it starts 5 pixels in, so the left edge shows text.
        QVERIFY(differsIn(picture, reference, QRect(5, size.height() - 27, 10, 22)));
    }
}

void tst_SplashScreenWindow::readsRightToLeft()
{
    SplashScreenWindow leftToRight(false);
    SplashScreenWindow rightToLeft(true);
    QVERIFY(leftToRight.takeProgress(QStringLiteral("Client.Loading"), 50));
    QVERIFY(rightToLeft.takeProgress(QStringLiteral("Client.Loading"), 50));
    const QImage left = leftToRight.render(1.0);
    const QImage right = rightToLeft.render(1.0);
    // "50 %" reads "% 50" from right to left.
    QVERIFY(differsIn(left, right, percentArea(left.size())));
}

void tst_SplashScreenWindow::takesProgress()
{
    SplashScreenWindow window(false);
    QVERIFY(window.takeProgress(QStringLiteral("Client.Loading"), 0));
    QCOMPARE(window.text(), QStringLiteral("Client.Loading"));
    // The same message again changes nothing.
    QVERIFY(!window.takeProgress(QStringLiteral("Client.Loading"), 0));
    // An empty text changes nothing, whatever its percent.
    QVERIFY(!window.takeProgress(QString(), 70));
    QCOMPARE(window.percent(), 0u);
    QCOMPARE(window.text(), QStringLiteral("Client.Loading"));
    QVERIFY(window.takeProgress(QStringLiteral("Client.Loading"), 30));
    QCOMPARE(window.percent(), 30u);
}

void tst_SplashScreenWindow::isDrivenFromAnotherProcess()
{
    const quint64 number = quint64(QCoreApplication::applicationPid()) * 10 + 1;
    SplashScreenWindow window(false);
    QVERIFY(window.open(number));
    QVERIFY(window.isVisible());
    QCOMPARE(SplashScreen::hostWindow(), number);

    QProcess sender;
    sender.start(QCoreApplication::applicationDirPath() + QStringLiteral("/splashSender"),
        { QStringLiteral("zkclient://start?host=%1").arg(number),
            QStringLiteral("42"),
            QStringLiteral("Client.DownloadUpdate") });
    // The main thread waits here, and the window's host still answers the other process.
    QVERIFY(sender.waitForFinished(60000));
    QCOMPARE(sender.exitCode(), 0);
    QCOMPARE(window.text(), QStringLiteral("Client.DownloadUpdate"));
    QCOMPARE(window.percent(), 42u);
    QTRY_VERIFY(!window.isVisible());
    QTRY_VERIFY(!SplashScreen::isWindow(number));
}

QTEST_MAIN(tst_SplashScreenWindow)
#include "tst_SplashScreenWindow.moc"
