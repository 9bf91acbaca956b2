/*
 * Checks the module's folder rules, its plain-text messages and repeated showing of the window,
 * without starting a browser engine. The folder functions are static and depend on the environment
 * name and the platform's standard paths, so one test points those paths at a temporary folder.
 * For messages, a translator installed for the whole run supplies fixed texts and a subclass
 * records what would be shown. Showing the frontend changes how the module behaves, so each test
 * that needs a module creates its own.
 */
#include "client/modules/shell/gui/GuiModule.h"

#include "shared/module/ModuleRegistry.h"
#include "tests/common/TestSystemIntegrationModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// The two texts of the native fall-back, as the English catalogue has them.
class EnglishTexts : public QTranslator
{
public:
    // The message id arrives as the source text, and context and plural count are ignored. A null
    // string for other ids tells Qt that this translator has no text for them.
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        const QByteArray id(sourceText);
        if (id == "ClientApplication.GenericError_Message")
            return QStringLiteral("Something went wrong.");
        if (id == "ClientApplication.GenericKeyValuePair")
            return QStringLiteral("%1: %2");
        return QString();
    }
    // A translator without a loaded file counts as empty, and installTranslator() returns false
    // for an empty one, which would fail initTestCase().
    bool isEmpty() const override { return false; }
};

// Shows what would go into the native error box.
class NativeBoxGuiModule : public GuiModule
{
public:
    using GuiModule::GuiModule;
    // Collects the text instead of opening a box, which would need a GUI application and somebody
    // to close it.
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
    void browserCacheFolder_data();
    void browserCacheFolder();
    void nativeFallback_data();
    void nativeFallback();
    void repeatedShowBringsWindowToFront();

private:
    // Qt keeps only a pointer to an installed translator, so it lives in the test object and is
    // removed in cleanupTestCase().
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
    // The part expected after the standard folder: empty for Production, otherwise a slash and the
    // environment's name as given.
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

void tst_GuiModule::browserCacheFolder_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("below");
    QTest::addColumn<bool>("cacheThereAlready");
    QTest::newRow("production") << "Production"
                                << "" << false;
    QTest::newRow("dev") << "Dev"
                         << "/Dev" << false;
    QTest::newRow("a cache in both places") << "Production"
                                            << "" << true;
}

void tst_GuiModule::browserCacheFolder()
{
    QFETCH(QString, environment);
    QFETCH(QString, below);
    QFETCH(bool, cacheThereAlready);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    // A failed QVERIFY or QCOMPARE returns from the function at once, so the variables are put
    // back by a guard and not by lines at the end.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CACHE_HOME", cacheHome);
    });
    // QStandardPaths reads these variables when asked for a location, so they are set before the
    // first folder is computed.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    const QString data = GuiModule::browserDataFolder(environment);
    const QString expected
        = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + below + QStringLiteral("/webcache");
    // Stops before any file is written if the platform did not follow the redirected cache path.
    QVERIFY(expected.startsWith(home.filePath(QStringLiteral("cache"))));

    // What an earlier version left: the cache in the data folder, beside the data that must stay.
    const auto writeFile = [](const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // The file is closed when the lambda returns, so its content is on disk before the module
        // looks at it.
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QVERIFY(writeFile(data + QStringLiteral("/webcache/Cache/index"), "cached"));
    QVERIFY(writeFile(data + QStringLiteral("/usercache/Local Storage/leveldb"), "kept"));
    QVERIFY(writeFile(data + QStringLiteral("/browser.log"), "log"));
    if (cacheThereAlready)
        QVERIFY(writeFile(expected + QStringLiteral("/Cache/index"), "newer"));

    // The call does more than name the folder: it also moves an old cache there, and the checks
    // below look at that effect.
    QCOMPARE(GuiModule::browserCacheFolder(environment), expected);
    QVERIFY(!QFileInfo::exists(data + QStringLiteral("/webcache")));
    QFile moved(expected + QStringLiteral("/Cache/index"));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    // With a cache in both places the one at the new place wins and the old one is dropped, so
    // "newer" is read. Otherwise the old content "cached" must have arrived.
    QCOMPARE(moved.readAll(), cacheThereAlready ? QByteArray("newer") : QByteArray("cached"));
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/usercache/Local Storage/leveldb")));
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/browser.log")));
}

void tst_GuiModule::nativeFallback_data()
{
    QTest::addColumn<int>("message");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("text");
    // The text is the generic sentence, then the message's enumerator name, then one line for each
    // value, joined by line breaks without one at the end.
    QTest::newRow("no values") << int(Shared::Client::Message::GameNotFound) << QVariantMap()
                               << "Something went wrong.\nGameNotFound";
    QTest::newRow("one value") << int(Shared::Client::Message::GameNotFound) << QVariantMap { { "game", "Zq" } }
                               << "Something went wrong.\nGameNotFound\ngame: Zq";
    // QVariantMap sorts by key, so game, directory and count come out as count, directory, game.
    // The number 3 is turned into text.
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

void tst_GuiModule::repeatedShowBringsWindowToFront()
{
    // The desktop integration module owns the window's way to the front; the module reaches it as every module
    // reaches another, through the registry.
    auto* desktop = new TestSystemIntegrationModule(ModuleRegistry::instance().data());
    // Declared before the module, so the module is destroyed first and the desktop object outlives
    // it.
    const auto removeDesktop = qScopeGuard([desktop] { delete desktop; });
    NativeBoxGuiModule module;
    // The first call only makes the frontend available and must not ask for the front. The second
    // finds it shown and asks exactly once.
    module.showFrontend();
    QVERIFY(module.isFrontendAvailable());
    QCOMPARE(desktop->calls, QStringList());
    module.showFrontend();
    QCOMPARE(desktop->calls, QStringList { "bringToFront" });
}

QTEST_GUILESS_MAIN(tst_GuiModule)
#include "tst_GuiModule.moc"
