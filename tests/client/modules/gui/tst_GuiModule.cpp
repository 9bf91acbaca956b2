#include "client/modules/gui/GuiModule.h"

#include <QStandardPaths>
#include <QTranslator>
#include <QtTest>

// The two texts of the native fall-back, as the English catalogue has them.
class EnglishTexts : public QTranslator
{
public:
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        const QByteArray id(sourceText);
        if (id == "ClientApplication.GenericError_Message")
            return QStringLiteral("Something went wrong.");
        if (id == "ClientApplication.GenericKeyValuePair")
            return QStringLiteral("%1: %2");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

// Shows what would go into the native error box.
class NativeBoxGuiModule : public GuiModule
{
public:
    using GuiModule::GuiModule;
    void showErrorMessage(const QString& message) override { shown << message; }
    QStringList shown;
};

// The module without a browser: where the engine keeps its files, and the native text of a message while no
// window exists. The window's own behaviour is tested with the main browser view and end to end.
class tst_GuiModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void browserDataFolder_data();
    void browserDataFolder();
    void nativeFallback_data();
    void nativeFallback();

private:
    EnglishTexts m_texts;
};

void tst_GuiModule::initTestCase()
{
    QVERIFY(QCoreApplication::installTranslator(&m_texts));
}

void tst_GuiModule::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_texts);
}

void tst_GuiModule::browserDataFolder_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("below");
    QTest::newRow("production") << "Production"
                                << "";
    QTest::newRow("sandbox") << "Sandbox"
                             << "/Sandbox";
    QTest::newRow("dev") << "Dev"
                         << "/Dev";
    QTest::newRow("integration") << "Integration"
                                 << "/Integration";
    // The comparison is exact.
    QTest::newRow("production in lower case") << "production"
                                              << "/production";
}

void tst_GuiModule::browserDataFolder()
{
    QFETCH(QString, environment);
    QFETCH(QString, below);
    QCOMPARE(GuiModule::browserDataFolder(environment),
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + below);
}

void tst_GuiModule::nativeFallback_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("text");
    QTest::newRow("no values") << int(Shared::Client::Message::GameNotFound) << QVariantMap()
                               << "Something went wrong.\nGameNotFound";
    QTest::newRow("one value") << int(Shared::Client::Message::GameNotFound) << QVariantMap { { "game", "Zq" } }
                               << "Something went wrong.\nGameNotFound\ngame: Zq";
    QTest::newRow("values in key order")
        << int(Shared::Client::Message::CouldNotDeleteGameFiles)
        << QVariantMap { { "game", "Zq" }, { "directory", "/games/zq" }, { "count", 3 } }
        << "Something went wrong.\nCouldNotDeleteGameFiles\ncount: 3\ndirectory: /games/zq\ngame: Zq";
}

void tst_GuiModule::nativeFallback()
{
    QFETCH(int, message);
    QFETCH(QVariantMap, values);
    QFETCH(QString, text);
    NativeBoxGuiModule module;
    QVERIFY(!module.isFrontendAvailable());
    // No window yet: the message goes to the native box, whatever its kind.
    module.showFrontendMessage(Gui::Message::Api::Info, Shared::Client::Message::Enum(message), values);
    QCOMPARE(module.shown, QStringList { text });
}

QTEST_GUILESS_MAIN(tst_GuiModule)
#include "tst_GuiModule.moc"
