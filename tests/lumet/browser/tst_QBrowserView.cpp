// The Qt-side view without an engine (the host is never initialised, so the view has no window): what it does
// with the page's messages, its channel, its property and the show timer.

#include "lumet/browser/CefChannelTransport.h"
#include "lumet/browser/QBrowserView.h"
#include "shared/constants/Constants.h"
#include "shared/platform/RegistryStore.h"

#include <QApplication>
#include <QIcon>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebChannel>

class tst_QBrowserView : public QObject
{
    Q_OBJECT
private slots:
    void withoutWindowOperationsDoNothing();
    void pageMessagesReachTheChannelOnlyAsObjects_data();
    void pageMessagesReachTheChannelOnlyAsObjects();
    void channelCarriesTheViewUntilTheBrowserCloses();
    void rendererFallbackIsReadOnce();
};

void tst_QBrowserView::withoutWindowOperationsDoNothing()
{
    lumet::QBrowserView view;
    QVERIFY(!view.BrowserWindow());
    // From here to the close request each call meets a view whose window pointer is null, so each
    // has to cope with that by itself. A close request is answered with false.
    view.SetVisibleOnCreate(false);
    view.SetAllowPreferredSize(true);
    view.SetResizable(false);
    view.SetUsePageTitle(false);
    view.SetIcon(QIcon());
    view.SetPreferredSize(800, 600);
    view.SetInitialSize({ 800, 600 });
    view.SetMinimumSize({ 640, 480 });
    view.SetTitle("Zerkan");
    view.SetRememberPlacement(true);
    view.SendWebChannelMessage("{}");
    view.Show();
    view.Minimize();
    view.Maximize();
    view.Close();
    QVERIFY(!view.RequestClose());

    // The show timer runs all the same, and finds no window to show.
    view.SetShowTimeout(1);
    view.CreateBrowser("lumet://frontend/index.html");
    QVERIFY(!view.BrowserWindow());
}

void tst_QBrowserView::pageMessagesReachTheChannelOnlyAsObjects_data()
{
    QTest::addColumn<QByteArray>("text");
    // An empty object in this column means that nothing may be delivered; the last column then
    // holds the start of the warning expected in its place.
    QTest::addColumn<QJsonObject>("delivered");
    QTest::addColumn<QString>("warning");
    QTest::newRow("object") << QByteArray(R"({"type":3,"id":1})") << QJsonObject { { "type", 3 }, { "id", 1 } }
                            << QString();
    // The length is given because the constructor would otherwise stop at the NUL: 10 bytes of
    // JSON, the NUL and 13 bytes of junk make 24. Only the first 10 may be parsed.
    QTest::newRow("cut at NUL") << QByteArray(R"({"type":4})"
                                              "\0"
                                              "trailing junk",
        24) << QJsonObject { { "type", 4 } }
                                << QString();
    QTest::newRow("not JSON") << QByteArray("not json") << QJsonObject()
                              << QStringLiteral("Failed to parse text message as JSON object:");
    QTest::newRow("empty") << QByteArray() << QJsonObject()
                           << QStringLiteral("Failed to parse text message as JSON object:");
    QTest::newRow("array") << QByteArray("[1, 2]") << QJsonObject()
                           << QStringLiteral("Received JSON message that is not an object: ");
    // Of the 11 bytes the 7 before the NUL remain, an object that is never closed. The text has to
    // be cut first and parsed afterwards, and the cut must not hide the error.
    QTest::newRow("cut before the end") << QByteArray("{\"type\"\0:3}", 11) << QJsonObject()
                                        << QStringLiteral("Failed to parse text message as JSON object:");
}

void tst_QBrowserView::pageMessagesReachTheChannelOnlyAsObjects()
{
    QFETCH(QByteArray, text);
    QFETCH(QJsonObject, delivered);
    QFETCH(QString, warning);
    lumet::QBrowserView view;
    auto* transport = view.findChild<lumet::CefChannelTransport*>();
    QVERIFY(transport);
    QSignalSpy received(transport, &QWebChannelAbstractTransport::messageReceived);
    // The pattern is not anchored, so the start of the warning is enough and the text after it may
    // vary. Qt Test also fails the case if the announced warning never comes.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    view.OnWebChannelMessage(text.toStdString());
    // Counted without waiting: the view has to hand the message to the transport inside the call.
    QCOMPARE(received.count(), delivered.isEmpty() ? 0 : 1);
    if (!delivered.isEmpty())
        QCOMPARE(received.at(0).at(0).toJsonObject(), delivered);
}

void tst_QBrowserView::channelCarriesTheViewUntilTheBrowserCloses()
{
    // Declared before the view, so that it is destroyed after the view that was given its address.
    QWebChannel channel;
    lumet::QBrowserView view;
    view.SetWebChannel(&channel);
    QCOMPARE(channel.registeredObjects().value(lumet::QBrowserView::channelName), &view);
    QCOMPARE(view.WebChannel(), &channel);
    // The signal is raised by hand, as there is no window here to raise it. The view must let go
    // of the channel in response.
    emit view.OnBrowserClosing();
    QCOMPARE(view.WebChannel(), nullptr);
}

void tst_QBrowserView::rendererFallbackIsReadOnce()
{
    const QString key
        = Constants::companyRegistryPathCurrentUser + Constants::applicationName + QStringLiteral("\\MainApp");
    const QString name = QStringLiteral("RenderingFallback");
    QCOMPARE(RegistryStore().setValue(key, name, QStringLiteral("angle")), RegistryStore::Success);
    lumet::QBrowserView view;
    // The value is read by property name through the meta-object, so this spelling has to match
    // the declared one; an unknown name would give an empty string.
    QCOMPARE(view.property("rendererFallack").toString(), QStringLiteral("angle"));
    QCOMPARE(RegistryStore().setValue(key, name, QStringLiteral("software")), RegistryStore::Success);
    // The stored value has changed, yet this view keeps the first one it read. The new view on the
    // next line picks up the change.
    QCOMPARE(view.property("rendererFallack").toString(), QStringLiteral("angle"));
    QCOMPARE(lumet::QBrowserView().RendererFallback(), QStringLiteral("software"));
}

QTEST_MAIN(tst_QBrowserView)
#include "tst_QBrowserView.moc"
