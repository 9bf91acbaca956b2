/*
 * Tests ShortcutModule by letting it write real desktop entries, and UriSchemeHandler's edit of
 * mimeapps.list as plain bytes in and bytes out. init() builds the modules on the shared registry
 * and makes the desktop folder, makeGame() supplies the games, and cleanup() deletes them all
 * together with the folder. The log capture is opened last and closed first, so it covers the test
 * itself and not the setting up or taking down. The launcher service runs across all tests,
 * because the wish is stored through it.
 */
#include "client/modules/shell/shortcut/ShortcutModule.h"

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameSettingModule.h"
#include "client/modules/online/settings/SettingModule.h"
#include "client/modules/shell/shortcut/UriSchemeHandler.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestGameInstallationModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <optional>

namespace {

const QString gameId = QStringLiteral("7d3e1f2a-9b8c-4d5e-8f6a-1b2c3d4e5f60");
const QString otherGameId = QStringLiteral("0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
const QString icon = QStringLiteral("/games/Some Game/zkicon.png");

// Gives an empty array both for a file that cannot be opened and for an empty one, so a missing
// file shows up as a failed comparison in the caller.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// The desktop shortcuts of games against real files in the test's own desktop folder, with the wish kept by the
// real per-game settings (written through a real launcher service).
class tst_ShortcutModule : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void writesTheLauncher_data();
    void writesTheLauncher();
    void followsTheStoredWish();
    void gamesOfTheSameNameKeepTheirOwnShortcuts();
    void anUnwritableDesktopIsReportedAsAFailure();
    void registersTheClientForItsUris();
    void setsTheDefaultHandlerAndKeepsTheRest_data();
    void setsTheDefaultHandlerAndKeepsTheRest();

private:
    Game* makeGame(const QString& id, const QString& name, const QString& region = QString());
    QString desktop() const { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }

    LauncherServiceFixture m_launcherService;
    // Both pointers are cleared by Qt when cleanup() deletes the objects through m_owned, so
    // neither dangles between tests.
    QPointer<ShortcutModule> m_module;
    QPointer<TestGameInstallationModule> m_installation;
    // The modules and games of the running test; cleanup() deletes them in the order they were
    // added, so nothing in here may be deleted elsewhere.
    QList<QObject*> m_owned;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_ShortcutModule::initTestCase()
{
    Logging::ensureInitialized();
    // QSignalSpy can only record arguments whose types the meta-type system knows by name, so the
    // pointer type is registered before a spy is made.
    qRegisterMetaType<const IGame*>("const IGame*");
    m_launcherService.startOrSkip(ModuleRegistry::instance().data(),
        QStringLiteral("The wish is a machine-wide game setting, written by the launcher service"));
}

void tst_ShortcutModule::cleanupTestCase()
{
    m_launcherService.stop();
}

void tst_ShortcutModule::init()
{
    QObject* registry = ModuleRegistry::instance().data();
    m_owned << new SettingModule(registry) << new GameSettingModule(registry)
            << new Modules::FileSystem::FileSystemModule(registry);
    m_installation = new TestGameInstallationModule(registry);
    // writesTheLauncher() looks for this path in the Icon line and in the log.
    m_installation->icon = icon;
    m_owned << m_installation;
    m_module = new ShortcutModule(registry);
    m_owned << m_module;
    // cleanup() removes the desktop folder, so it has to be made again for each test.
    QVERIFY(QDir().mkpath(desktop()));
    m_log.emplace();
}

void tst_ShortcutModule::cleanup()
{
    m_log.reset();
    qDeleteAll(m_owned);
    m_owned.clear();
    QDir(desktop()).removeRecursively();
    // Machine-wide values outlive the modules, so the key is deleted to keep one test's settings
    // from reaching the next.
    RegistryStore().deleteKey(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq"));
}

// The game goes into m_owned: the caller may use the pointer until cleanup() but must not delete
// it. The name is stored as the "default" entry of display_name.
Game* tst_ShortcutModule::makeGame(const QString& id, const QString& name, const QString& region)
{
    auto* game = new Game;
    game->setPlatformGameId(id);
    game->setProductConfiguration({ { "display_name", QVariantMap { { "default", name } } } });
    game->setRegion(region);
    m_owned << game;
    return game;
}

void tst_ShortcutModule::writesTheLauncher_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("nameLine");
    QTest::addColumn<QString>("execLine");

    // The closing quote is left off so that a row can add either the quote alone or a region
    // parameter before it.
    const QString exec = QStringLiteral("Exec=xdg-open \"zkclient://view?game=") + gameId;
    QTest::newRow("plain name") << "Some Game"
                                << ""
                                << "zkclient-" + gameId + ".desktop"
                                << "Name=Some Game" << exec + "\"";
    // The region is part of both the file name and the URI, so shortcuts for two regions of one
    // game do not collide.
    QTest::newRow("region") << "Some Game"
                            << "EU"
                            << "zkclient-" + gameId + "-EU.desktop"
                            << "Name=Some Game" << exec + "&region=EU\"";
    // These characters stay as they are in the Name line. The slash cannot harm the file name,
    // which is built from the game id and not from the name.
    QTest::newRow("quotes, percent, slash") << "The \"Best\" 100% / Game"
                                            << ""
                                            << "zkclient-" + gameId + ".desktop"
                                            << "Name=The \"Best\" 100% / Game" << exec + "\"";
    // The leading space becomes \s, the backslash is doubled, new line, tab and carriage return
    // become \n, \t and \r, and the control character 0x01 is dropped. The literal is split after
    // \x01 because a hex escape takes all hex digits that follow and would swallow the E.
    QTest::newRow("backslash, new line, tab, control, leading space") << QStringLiteral(" A\\B\nC\tD\x01"
                                                                                        "E\rF")
                                                                      << ""
                                                                      << "zkclient-" + gameId + ".desktop"
                                                                      << "Name=\\sA\\\\B\\nC\\tDE\\rF" << exec + "\"";
    // The region is percent-encoded, so a, space, b, percent, quote becomes a%20b%25%22 in the
    // file name. In the Exec line each % is doubled as well, since a single one starts a field
    // code there: a%%20b%%25%%22.
    QTest::newRow("region with characters of its own") << "Game"
                                                       << "a b%\""
                                                       << "zkclient-" + gameId + "-a%20b%25%22.desktop"
                                                       << "Name=Game" << exec + "&region=a%%20b%%25%%22\"";
}

void tst_ShortcutModule::writesTheLauncher()
{
    QFETCH(QString, name);
    QFETCH(QString, region);
    QFETCH(QString, fileName);
    QFETCH(QString, nameLine);
    QFETCH(QString, execLine);
    const Game* game = makeGame(gameId, name, region);
    QSignalSpy created(m_module.data(), &IShortcutModule::shortcutCreated);

    m_module->createShortcut(game);

    QCOMPARE(created.count(), 1);
    const QString path = QDir(desktop()).filePath(fileName);
    const QStringList lines = QString::fromUtf8(readFile(path)).split('\n');
    // The order of the lines counts too. The last, empty string is what split() leaves after the
    // final line end, so the file must end with exactly one new line.
    QCOMPARE(lines,
        (QStringList { "[Desktop Entry]",
            "Type=Application",
            "Version=1.0",
            nameLine,
            execLine,
            "Icon=" + icon,
            "Terminal=false",
            "Categories=Game;",
            "" }));
    // Some desktop environments only start entries that are marked executable.
    QVERIFY(QFile::permissions(path) & QFile::ExeOwner);
    QVERIFY(m_module->shortcutExists(game));
    QVERIFY(m_log->messages().contains(
        QStringLiteral("createShortcut: URL <%1> - iconPath <%2>").arg(ShortcutModule::targetUri(game), icon)));

    // A second shortcut for the same game replaces the first with the same content.
    const QByteArray first = readFile(path);
    m_module->createShortcut(game);
    QCOMPARE(readFile(path), first);
    QCOMPARE(QDir(desktop()).entryList(QDir::Files).size(), 1);
}

void tst_ShortcutModule::followsTheStoredWish()
{
    const Game* game = makeGame(gameId, QStringLiteral("Some Game"));
    QSignalSpy created(m_module.data(), &IShortcutModule::shortcutCreated);
    QSignalSpy failed(m_module.data(), &IShortcutModule::shortcutCreationFailed);

    m_module->setShortcutWanted(game, false);
    m_module->createShortcut(game);
    // An unwanted shortcut is neither a success nor a failure, so no signal of either kind may
    // come.
    QCOMPARE(created.count() + failed.count(), 0);
    QVERIFY(!m_module->shortcutExists(game));

    // Taking the refusal back is enough for createShortcut() to write again; the wish need not be
    // set to true.
    m_module->resetShortcutWanted(game);
    m_module->createShortcut(game);
    QCOMPARE(created.count(), 1);
    QVERIFY(m_module->shortcutExists(game));
}

void tst_ShortcutModule::gamesOfTheSameNameKeepTheirOwnShortcuts()
{
    const Game* first = makeGame(gameId, QStringLiteral("Same Name"));
    const Game* second = makeGame(otherGameId, QStringLiteral("Same Name"));
    m_module->createShortcut(first);
    m_module->createShortcut(second);
    QCOMPARE(QDir(desktop()).entryList(QDir::Files).size(), 2);

    m_module->removeShortcut(first);
    QVERIFY(!m_module->shortcutExists(first));
    QVERIFY(m_module->shortcutExists(second));

    // Removing what is not there is not a failure.
    m_module->removeShortcut(first);
    // filter() keeps the messages that contain the text, so an empty result means that neither
    // removal logged a failure.
    QVERIFY(m_log->messages().filter(QStringLiteral("Could not remove shortcut")).isEmpty());
}

void tst_ShortcutModule::anUnwritableDesktopIsReportedAsAFailure()
{
    const Game* game = makeGame(gameId, QStringLiteral("Some Game"));
    // A file where the desktop folder should be: even root cannot write into it.
    QDir(desktop()).removeRecursively();
    QFile blocker(desktop());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy created(m_module.data(), &IShortcutModule::shortcutCreated);
    QSignalSpy failed(m_module.data(), &IShortcutModule::shortcutCreationFailed);

    m_module->createShortcut(game);

    QCOMPARE(created.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(m_log->messages().filter(QStringLiteral("Error creating shortcut: ")).size(), 1);
    // cleanup() removes the desktop as a folder, which leaves a plain file in place, and mkpath()
    // in the next init() would then fail on it.
    QFile::remove(desktop());
}

void tst_ShortcutModule::registersTheClientForItsUris()
{
    m_module->initialize();

    const QString entry = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                              .filePath(QStringLiteral("applications/zkclient.desktop"));
    const QString content = QString::fromUtf8(readFile(entry));
    // The line ends on both sides tie the match to a whole line. A % in the program's path is
    // doubled, while the single %u is the field code that the desktop replaces with the opened
    // URI.
    QVERIFY2(content.contains(
                 QStringLiteral("\nExec=%1 %u\n").arg(QCoreApplication::applicationFilePath().replace('%', "%%"))),
        qPrintable(content));
    QVERIFY(content.contains(QStringLiteral("\nMimeType=x-scheme-handler/zkclient;\n")));
    const QString list = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(QStringLiteral("mimeapps.list"));
    // The whole file is compared, so this holds only if no mimeapps.list with other entries was
    // there before.
    QCOMPARE(readFile(list), QByteArray("[Default Applications]\nx-scheme-handler/zkclient=zkclient.desktop\n"));
}

void tst_ShortcutModule::setsTheDefaultHandlerAndKeepsTheRest_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // The line goes directly under the group's heading, ahead of the other defaults, and the
    // expected texts are built in that order.
    const QByteArray ours = "x-scheme-handler/zkclient=zkclient.desktop\n";
    QTest::newRow("no file") << QByteArray() << "[Default Applications]\n" + ours;
    QTest::newRow("other defaults") << QByteArray("[Default Applications]\ntext/html=firefox.desktop\n")
                                    << "[Default Applications]\n" + ours + "text/html=firefox.desktop\n";
    // The line of the other handler is replaced, not kept beside ours, so the key stands only once
    // in the group.
    QTest::newRow("another handler for the scheme")
        << QByteArray("[Default Applications]\nx-scheme-handler/zkclient=other.desktop\ntext/plain=vim.desktop\n")
        << "[Default Applications]\n" + ours + "text/plain=vim.desktop\n";
    // The same key in another group is left alone. As there is no group of defaults yet, one is
    // appended after a blank line.
    QTest::newRow("the scheme in another group only")
        << QByteArray("[Added Associations]\nx-scheme-handler/zkclient=other.desktop;\n")
        << "[Added Associations]\nx-scheme-handler/zkclient=other.desktop;\n\n[Default Applications]\n" + ours;
    // The search for an old line must end at the next heading: the z.desktop line belongs to
    // another group and stays.
    QTest::newRow("defaults before another group") << QByteArray(
        "[Default Applications]\na/b=c.desktop\n\n[Removed Associations]\nx-scheme-handler/zkclient=z.desktop\n")
                                                   << "[Default Applications]\n" + ours
            + "a/b=c.desktop\n\n[Removed Associations]\nx-scheme-handler/zkclient=z.desktop\n";
}

void tst_ShortcutModule::setsTheDefaultHandlerAndKeepsTheRest()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QCOMPARE(UriSchemeHandler::withDefaultHandler(before), after);
}

QTEST_MAIN(tst_ShortcutModule)
#include "tst_ShortcutModule.moc"
