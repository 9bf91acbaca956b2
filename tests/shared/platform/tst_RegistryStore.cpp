/*
 * Tests a store that keeps Windows registry paths on another platform: keys under
 * HKEY_CURRENT_USER lie in INI files that QSettings can share, keys under HKEY_LOCAL_MACHINE in
 * one database. The test slots work on a single store object, and init() deletes both
 * configuration folders before each run, so no test builds on what another wrote. Whatever has to
 * be seen from a second process (reading from disk, competing writers, a kill in the middle of a
 * write, another user's rights) is done by this same program started again with a mode name.
 * main() therefore offers its arguments to the child modes first and runs the tests when none of
 * them applies. A child answers through its standard output and exit code, and values travel as
 * the hex text of streamedHex(), so that a comparison covers the type as well as the content.
 */
#include "shared/platform/RegistryStore.h"

#include "shared/platform/MachineRegistry.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDataStream>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {
// Children of this program.
const char storeWriterMode[] = "store-writer";
const char settingsWriterMode[] = "qsettings-writer";
const char storeLoopMode[] = "store-loop";
const char machineWriteMode[] = "machine-write";
const char machineWatchMode[] = "machine-watch";
const char moduleWriteMode[] = "module-write";
// The two modes below print one value in the form of streamedHex(): the first read by a QSettings
// from a file name and settings key, the second by a store from a registry path and value name.
const char settingsValueMode[] = "qsettings-value";
const char storeValueMode[] = "store-value";

// The third level of the path is the organization and the fourth the application of a QSettings.
// Tests that open a QSettings for "Zerkanhq" and "ZerkanClient" therefore work on the same file as
// the store does for this key, and must keep the two names in step with this path.
const QString company = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\ZerkanClient");
const QString machineCompany = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\ZerkanClient");
// The longest path in use here: the organization is "Microsoft", the application "Windows", and
// the remaining three levels form the group. Its last part has braces and dashes, which have to
// come back unchanged as the name of a sub-key.
const QString uninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{67c8770b-44f1-410a-ab9a-"
    "f9b5446f13ee}_is1");

// A value as QDataStream writes it, type and all.
QString streamedHex(const QVariant& value)
{
    // QDataStream puts the type's number ahead of the content, so the int 5 and the text "5" give
    // different results although both print alike. Hex keeps the bytes on a single line that
    // passes through a pipe and can be trimmed without loss.
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << value;
    return QString::fromLatin1(data.toHex());
}

// Copies the folder's files into the other, sub-folders and all.
bool copyTree(const QString& from, const QString& to)
{
    const QDir source(from);
    // mkpath() also succeeds for a folder that is there already, so a tree can be copied into an
    // existing folder.
    if (!QDir().mkpath(to))
        return false;
    for (const QFileInfo& entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        // A folder is copied by recursion, a file by QFile::copy(), which refuses to replace an
        // existing target. The callers therefore start from a destination without these files. The
        // first failure ends the copy and leaves behind what was copied until then.
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}
}

// Qt Test finds the private slots through the meta-object and runs them in the order of their
// declaration: initTestCase() once, init() before each test function and each row of its data, and
// a slot ending in _data ahead of the test it feeds. The functions in the plain private section
// are helpers and are not run as tests, so a new test has to be declared among the slots.
class tst_RegistryStore : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void locate_data();
    void locate();
    void valueTypes_data();
    void valueTypes();
    void valueNamesOfAnyForm();
    void qsettingsWritesAreSeen();
    void openQSettingsSeesWritesAfterSync();
    void typesFollowTheValue();
    void readsFilesOfTheEarlierStore();
    void keys();
    void deleteKeepsParents();
    void copyKey();
    void copyOrganization();
    void ownersAreRecordedNotCopied();
    void uninstallEntry();
    void scopesAreSeparate();
    void anotherUsersStore();
    void invalidPaths();
    void concurrentWritersLoseNothing();
    void killedWriterLeavesWholeFile();
    void writerKilledWhileTakingTheLock();
    void unprivilegedUserCannotWriteMachineScope();
    void readersSeeEveryChange();
    void takesOverTheEarlierMachineStore();
    void migrationKilledOnTheWayLosesNothing();

private:
    // Hands the running child to the caller, who also has to wait for its end. A test that returns
    // early on a failed check destroys the QProcess, which kills a child that is still running.
    std::unique_ptr<QProcess> startSelf(const char* child, const QStringList& arguments);
    // What a QSettings or a store reads in another process, which shares no read of the file with this one (as
    // streamedHex() gives it).
    QString settingsValueElsewhere(const QString& fileName, const QString& key);
    QString storeValueElsewhere(const QString& keyPath, const QString& name);
    // Runs a child to its end and returns what it printed, without the line break. The two
    // functions above are this one with a fixed mode.
    QString printedBySelf(const char* child, const QStringList& arguments);

    // Lives through all the tests while init() removes the files beneath it, so the tests also
    // depend on it coping with a file or database that is gone since its last call.
    RegistryStore m_store;
    // The folder of the user's INI files, set in initTestCase(). init() deletes it with all its
    // content, so it must hold its checked value before the first test.
    QString m_userConfig;
};

void tst_RegistryStore::initTestCase()
{
    m_userConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // init() deletes both folders recursively, so their paths are compared with the test root
    // before anything is removed. When a check fails here, Qt Test runs none of the test
    // functions, and with them no init().
    QVERIFY(m_userConfig.startsWith(qEnvironmentVariable("ZK_TEST_ROOT")));
    QVERIFY(StatePaths::systemConfigDir().startsWith(qEnvironmentVariable("ZK_TEST_ROOT")));
}

void tst_RegistryStore::init()
{
    // Every test starts from empty stores.
    QDir(m_userConfig).removeRecursively();
    // The machine's database lies below this folder too, so it goes along with any INI files. The
    // tests of the takeover depend on that: they need a machine side that has no database yet.
    QDir(StatePaths::systemConfigDir()).removeRecursively();
}

void tst_RegistryStore::locate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("group");

    // The scope goes through the table as an int, a type that a data column takes without
    // registration; locate() casts it back where it builds a QSettings.
    const int user = QSettings::UserScope;
    const int system = QSettings::SystemScope;
    QTest::newRow("application") << company << true << user << "Zerkanhq"
                                 << "ZerkanClient"
                                 << "";
    // What follows the application becomes the group, with the slashes of QSettings in place of
    // the backslashes: "MainApp\Window" turns into "MainApp/Window".
    QTest::newRow("group") << company + "\\MainApp\\Window" << true << user << "Zerkanhq"
                           << "ZerkanClient"
                           << "MainApp/Window";
    // Both kinds of separator are accepted, and the one at the end does not add an empty last part
    // to the group.
    QTest::newRow("forward slashes") << "HKEY_CURRENT_USER/SOFTWARE/Zerkanhq/ZerkanClient/MainApp/" << true << user
                                     << "Zerkanhq"
                                     << "ZerkanClient"
                                     << "MainApp";
    // The second level matches in any case, as "Software" here; the root does not, as the row with
    // small letters further down shows.
    QTest::newRow("Software in other case")
        << "HKEY_CURRENT_USER\\Software\\Zerkanhq\\ZerkanClient\\MainApp" << true << user << "Zerkanhq"
        << "ZerkanClient"
        << "MainApp";
    QTest::newRow("machine") << machineCompany + "\\Games" << true << system << "Zerkanhq"
                             << "ZerkanClient"
                             << "Games";
    QTest::newRow("uninstall entry") << uninstallKey << true << system << "Microsoft"
                                     << "Windows"
                                     << "CurrentVersion/Uninstall/{67c8770b-44f1-410a-ab9a-f9b5446f13ee}_is1";
    // An organization alone is a valid place. The application stays empty, and QSettings then uses
    // the organization's own file, which locate() compares with for the user's scope.
    QTest::newRow("organization") << "HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq" << true << user << "Zerkanhq"
                                  << ""
                                  << "";
    // This root has no SOFTWARE level: the fixed organization "Classes" takes its place, the first
    // part of the path becomes the application, and the scope is the machine's.
    QTest::newRow("classes root") << "HKEY_CLASSES_ROOT\\zkclient\\shell\\open\\command" << true << system << "Classes"
                                  << "zkclient"
                                  << "shell/open/command";
    // The C++ literal doubles each backslash once more, so the path holds two in a row at three
    // places. The empty parts between them are dropped and do not shift organization, application
    // or group.
    QTest::newRow("doubled separators") << "HKEY_CURRENT_USER\\\\SOFTWARE\\Zerkanhq\\\\ZerkanClient\\\\a" << true
                                        << user << "Zerkanhq"
                                        << "ZerkanClient"
                                        << "a";
    // From this row on the paths are invalid. Their scope and names are mere fillers, because
    // locate() returns before it looks at them.
    QTest::newRow("root only") << "HKEY_CURRENT_USER" << false << user << ""
                               << ""
                               << "";
    QTest::newRow("software only") << "HKEY_CURRENT_USER\\SOFTWARE" << false << user << ""
                                   << ""
                                   << "";
    QTest::newRow("other root") << "HKEY_USERS\\S-1-5-18\\SOFTWARE\\A" << false << user << ""
                                << ""
                                << "";
    QTest::newRow("root in small letters") << "hkey_current_user\\SOFTWARE\\A\\B" << false << user << ""
                                           << ""
                                           << "";
    QTest::newRow("not below SOFTWARE") << "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet" << false << user << ""
                                        << ""
                                        << "";
    // Organization and application become folder and file names on the user's side, so a ".." in
    // either place would lead out of the configuration folder. Both rows expect the whole path to
    // be refused, not the part to be dropped.
    QTest::newRow("parent folder as organization") << "HKEY_CURRENT_USER\\SOFTWARE\\..\\B" << false << user << ""
                                                   << ""
                                                   << "";
    QTest::newRow("parent folder as application") << "HKEY_CURRENT_USER\\SOFTWARE\\A\\..\\x" << false << user << ""
                                                  << ""
                                                  << "";
    QTest::newRow("empty") << "" << false << user << ""
                           << ""
                           << "";
}

void tst_RegistryStore::locate()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    QFETCH(int, scope);
    QFETCH(QString, organization);
    QFETCH(QString, application);
    QFETCH(QString, group);
    const RegistryStore::Location location = m_store.locate(path);
    QCOMPARE(location.isValid(), valid);
    if (!valid)
        return;
    QCOMPARE(int(location.scope), scope);
    QCOMPARE(location.organization, organization);
    QCOMPARE(location.application, application);
    QCOMPARE(location.group, group);
    // The user's: the very file a module's QSettings for the same names uses; the machine's: its database.
    const QSettings settings(QSettings::IniFormat, QSettings::Scope(scope), organization, application);
    QCOMPARE(location.fileName, scope == QSettings::UserScope ? settings.fileName() : MachineRegistry::fileName());
}

void tst_RegistryStore::valueTypes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    // The first text holds the characters that mean something in an INI file (comma, quotes,
    // semicolon, equals sign) and one beyond Latin-1. The numbers sit where a narrower type would
    // fail: 4294967295 does not fit an int, 1 << 40 needs more than 32 bits, 18446744073709551615
    // does not fit a signed 64-bit number. The binary value gives its length because it starts
    // with a zero byte: 5 bytes, 10 characters of " placement" and the literal's closing zero make
    // 16.
    const QList<QPair<const char*, QVariant>> values = {
        { "text", QVariant(QStringLiteral("Zerkan Game \u00e4\u20ac, \"quoted\"; =1")) },
        { "empty text", QVariant(QString("")) },
        { "text looking like a number", QVariant(QStringLiteral("42")) },
        { "dword", QVariant(int(42)) },
        { "negative", QVariant(int(-1)) },
        { "unsigned", QVariant(uint(4294967295u)) },
        { "qword", QVariant(qlonglong(1) << 40) },
        { "unsigned qword", QVariant(qulonglong(18446744073709551615ull)) },
        { "binary", QVariant(QByteArray("\0\x01\x02\xfe\xff placement", 16)) },
        { "text list of one", QVariant(QStringList { QStringLiteral("only") }) },
        { "text list", QVariant(QStringList { QStringLiteral("a"), QString(), QStringLiteral("c, d") }) },
        { "flag", QVariant(true) },
    };
    // Each of the 12 values is run under both keys, which makes 24 rows, named for example "user
    // dword" and "machine dword". The two scopes keep their values in different forms, so passing
    // in one says nothing about the other.
    for (const QString& key :
        { company + QStringLiteral("\\MainApp"), machineCompany + QStringLiteral("\\Games\\1\\eu") }) {
        for (const auto& value : values) {
            QTest::addRow("%s %s", key.startsWith(QLatin1String("HKEY_LOCAL")) ? "machine" : "user", value.first)
                << key << value.second;
        }
    }
}

void tst_RegistryStore::valueTypes()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // The value makes its round trip in stages: through this store, through a store in another
    // process, and for the user's scope through a QSettings in another process. A failure in a
    // later stage alone points at the file and not at the call.
    QCOMPARE(m_store.setValue(key, QStringLiteral("Setting"), value), RegistryStore::Success);
    QVERIFY(m_store.contains(key, QStringLiteral("Setting")));
    const QVariant read = m_store.value(key, QStringLiteral("Setting"));
    // The type is compared on its own because QVariant's == looks past some differences: an int
    // and a uint of the same number are equal to it.
    QCOMPARE(read.userType(), value.userType());
    QCOMPARE(read, value);
    // For some types the store writes a second entry beside the value to remember the type. That
    // entry must not turn up as a value name.
    QCOMPARE(m_store.valueNames(key), QStringList { QStringLiteral("Setting") });
    // Another process reads it from the file alone.
    QCOMPARE(storeValueElsewhere(key, QStringLiteral("Setting")), streamedHex(value));

    // A module's QSettings of the user's keys reads the value as it reads the same value written by a QSettings
    // (numbers, flags and lists of one as text).
    const RegistryStore::Location location = m_store.locate(key);
    // The machine's keys lie in a database, so there is no file from which a QSettings could read
    // them for comparison.
    if (location.scope == QSettings::SystemScope)
        return;
    const QString reference = QDir(m_userConfig).filePath(QStringLiteral("reference.ini"));
    {
        // The block matters: the destructor of the QSettings writes the file, which has to be
        // complete before the child process reads it.
        QSettings settings(reference, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Setting"), value);
    }
    QCOMPARE(settingsValueElsewhere(location.fileName, location.group + QStringLiteral("/Setting")),
        settingsValueElsewhere(reference, QStringLiteral("Setting")));
}

void tst_RegistryStore::valueNamesOfAnyForm()
{
    const QString key = company + QStringLiteral("\\AppCompatFlags\\Layers");
    // Each name clashes with something in a settings key: the empty name, both kinds of separator,
    // the percent sign that starts an escape, and the text that stands for the empty name. "%2F
    // literal" would come back as "/ literal" if the percent sign itself were not escaped.
    const QStringList names = { QString(),
        QStringLiteral("C:\\Games\\Zerkan\\game.exe"),
        QStringLiteral("/opt/games/zerkan/bin/game"),
        QStringLiteral("50% done"),
        QStringLiteral("%2F literal"),
        RegistryStore::defaultValueName };
    for (const QString& name : names)
        QCOMPARE(m_store.setValue(key, name, QStringLiteral("RUNASADMIN ") + name), RegistryStore::Success);
    // valueNames() returns the names in QString's sort order and not in the order of writing, so
    // the expectation is sorted the same way. The empty name comes first.
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(m_store.valueNames(key), sorted);
    for (const QString& name : names)
        QCOMPARE(m_store.value(key, name).toString(), QStringLiteral("RUNASADMIN ") + name);
    // A name cannot hold separators in QSettings; there it appears encoded, and never as groups.
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    settings.beginGroup(QStringLiteral("AppCompatFlags/Layers"));
    QCOMPARE(settings.childGroups(), QStringList());
    // The empty name is kept under the key of defaultValueName, "(Default)". A value that really
    // has this name must go elsewhere, so its first character is escaped and it lies under
    // "%28Default)". The two checks of the texts "RUNASADMIN " and "RUNASADMIN (Default)" show
    // that neither has overwritten the other.
    QCOMPARE(settings.value(RegistryStore::defaultValueName).toString(), QStringLiteral("RUNASADMIN "));
    QCOMPARE(settings.value(QStringLiteral("%2Fopt%2Fgames%2Fzerkan%2Fbin%2Fgame")).toString(),
        QStringLiteral("RUNASADMIN /opt/games/zerkan/bin/game"));
    QCOMPARE(settings.value(QStringLiteral("%28Default)")).toString(), QStringLiteral("RUNASADMIN (Default)"));

    // What a QSettings reader needs to see the values as the store does: where each name lies, and which keys
    // are the store's own (a number keeps its type in one).
    QCOMPARE(m_store.setValue(key, QStringLiteral("Count"), 3), RegistryStore::Success);
    // This object has read the file before "Count" was written, and sees the new value once it
    // synchronizes with the file.
    settings.sync();
    QStringList seen;
    // The number 3 adds two entries to the group, the value and its type. Leaving out the store's
    // own entries and translating the remaining keys back has to give the six names and "Count",
    // seven in all; without the filter the type entry would be taken for an eighth value.
    for (const QString& settingsKey : settings.childKeys()) {
        if (!RegistryStore::isStoreEntry(settingsKey))
            seen << RegistryStore::valueNameOfSettingsKey(settingsKey);
    }
    seen.sort();
    sorted << QStringLiteral("Count");
    sorted.sort();
    QCOMPARE(seen, sorted);
    // The opposite direction: from a value name to the key under which a QSettings finds it.
    for (const QString& name : names) {
        QCOMPARE(settings.value(RegistryStore::settingsKeyOfValueName(name)).toString(),
            QStringLiteral("RUNASADMIN ") + name);
    }
}

void tst_RegistryStore::qsettingsWritesAreSeen()
{
    // A module writes in another process, as it does in the client.
    const ChildProcess::Result module = ChildProcess::run(moduleWriteMode);
    QVERIFY2(module.succeeded(), module.report());
    // The store reads what QSettings reads: the number written by QSettings comes back as its text there too.
    const QString file = m_store.locate(company).fileName;
    const QString game = company + QStringLiteral("\\Games\\1\\eu");
    // Compared in streamed form, so the types have to agree as well. The child sets "GameState" as
    // the number 1, but an INI file keeps no type for it, so both sides have to read the text "1".
    for (const QString& name : QStringList { "GameState", "Branches", "Blob" }) {
        QCOMPARE(
            streamedHex(m_store.value(game, name)), settingsValueElsewhere(file, QStringLiteral("Games/1/eu/") + name));
    }
    QCOMPARE(m_store.value(company + QStringLiteral("\\MainApp"), QStringLiteral("Locale")).toString(),
        QStringLiteral("de-DE"));
    // Child keys come from the groups in the file, without any entry that the store itself would
    // have made for them, and they are sorted like the value names.
    QCOMPARE(m_store.childKeys(company), QStringList({ "Games", "MainApp" }));
    QCOMPARE(m_store.childKeys(company + QStringLiteral("\\Games\\1")), QStringList({ "eu" }));
    QCOMPARE(m_store.valueNames(game), QStringList({ "Blob", "Branches", "GameState" }));

    // And a store write keeps what QSettings wrote; QSettings reads the store's number as its text.
    QCOMPARE(m_store.setValue(game, QStringLiteral("GameState"), 5), RegistryStore::Success);
    QCOMPARE(settingsValueElsewhere(file, QStringLiteral("MainApp/Locale")), streamedHex(QStringLiteral("de-DE")));
    QCOMPARE(settingsValueElsewhere(file, QStringLiteral("Games/1/eu/GameState")), streamedHex(QStringLiteral("5")));
    // The file holds the text "5", which is what QSettings sees, and the store's own entry for the
    // type, which turns it back into an int here.
    QCOMPARE(m_store.value(game, QStringLiteral("GameState")), QVariant(5));
    QCOMPARE(m_store.value(game, QStringLiteral("GameState")).userType(), int(QMetaType::Int));
}

void tst_RegistryStore::openQSettingsSeesWritesAfterSync()
{
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    settings.setValue(QStringLiteral("MainApp/Own"), QStringLiteral("module"));
    // Puts "Own" on disk first, so the store's write that follows has to merge into an existing
    // file that an open QSettings knows.
    settings.sync();
    QCOMPARE(
        m_store.setValue(company + QStringLiteral("\\MainApp"), QStringLiteral("Written"), 7), RegistryStore::Success);
    settings.sync();
    QCOMPARE(settings.value(QStringLiteral("MainApp/Written")), QVariant(7));
    // A change of the module after the store's write merges with it.
    settings.setValue(QStringLiteral("MainApp/Own"), QStringLiteral("changed"));
    // On sync() QSettings lays the changes made through this object over what is in the file now.
    // "Written" was not set through it and therefore has to survive, although it came from
    // elsewhere.
    settings.sync();
    QCOMPARE(m_store.value(company + QStringLiteral("\\MainApp"), QStringLiteral("Written")), QVariant(7));
    QCOMPARE(m_store.value(company + QStringLiteral("\\MainApp"), QStringLiteral("Own")),
        QVariant(QStringLiteral("changed")));
}

void tst_RegistryStore::typesFollowTheValue()
{
    const QString key = company + QStringLiteral("\\Games\\1");
    QCOMPARE(m_store.setValue(key, QStringLiteral("GameState"), 5), RegistryStore::Success);
    // A module replaces the number by a text that is none: the text stands.
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    // Replaces the value alone; the type recorded for the 5 is still in the file and no longer
    // fits. The store has to notice on reading that "ready" is no number and give the text as it
    // is.
    settings.setValue(QStringLiteral("Games/1/GameState"), QStringLiteral("ready"));
    settings.sync();
    QCOMPARE(m_store.value(key, QStringLiteral("GameState")).userType(), int(QMetaType::QString));
    QCOMPARE(m_store.value(key, QStringLiteral("GameState")).toString(), QStringLiteral("ready"));
    // A text written by the store is a text, even one that looks like a number.
    QCOMPARE(m_store.setValue(key, QStringLiteral("GameState"), 5), RegistryStore::Success);
    // The same value goes from a number to a text that could be one. If the recorded type stayed
    // behind, the "7" would be read as the int 7.
    QCOMPARE(m_store.setValue(key, QStringLiteral("GameState"), QStringLiteral("7")), RegistryStore::Success);
    QCOMPARE(m_store.value(key, QStringLiteral("GameState")).userType(), int(QMetaType::QString));
    // The type goes with the value.
    QCOMPARE(m_store.setValue(key, QStringLiteral("Build"), uint(17)), RegistryStore::Success);
    QCOMPARE(m_store.deleteValue(key, QStringLiteral("Build")), RegistryStore::Success);
    // If deleteValue() left the type entry of the uint behind, this text would take it over and be
    // read as the number 17.
    QCOMPARE(m_store.setValue(key, QStringLiteral("Build"), QStringLiteral("17")), RegistryStore::Success);
    QCOMPARE(m_store.value(key, QStringLiteral("Build")).userType(), int(QMetaType::QString));
    QCOMPARE(m_store.valueNames(key), QStringList({ "Build", "GameState" }));
}

void tst_RegistryStore::readsFilesOfTheEarlierStore()
{
    // A file as the store wrote it before it wrote QSettings' own INI format (that format's syntax with a line
    // added where a write would have kept the size): every value, type and entry reads as it was written.
    const QString key = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\ZkFixture\\App");
    const QString file = m_store.locate(key).fileName;
    // QFile::copy() does not create folders, and init() has removed the whole configuration
    // folder.
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QVERIFY(QFile::copy(qEnvironmentVariable("ZK_TEST_SOURCE_DIR")
            + QStringLiteral("/tests/shared/platform/data/writtenByEarlierStore.ini"),
        file));
    // QFile::copy() gives the copy the permissions of its source. Where the sources are read-only
    // the file would be too, and the write at the end of this test needs it writable.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    const QString group = key + QStringLiteral("\\Group");
    // "@Variant(not really)" is a plain text that begins like the notation QSettings uses for
    // stored variants. The bytes start with zero, hence the explicit length. The list has a comma
    // inside an item and an empty last item, and 0.25 is exact in binary, so it can be compared
    // for equality. The name "a/b\c%d" holds both separators and the escape character.
    const QList<QPair<QString, QVariant>> values = {
        { "Text", QStringLiteral("hello, world; \"quoted\" = yes") },
        { "At", QStringLiteral("@Variant(not really)") },
        { "Number", 42 },
        { "Large", qulonglong(18446744073709551615ULL) },
        { "Fraction", 0.25 },
        { "Flag", true },
        { "Bytes", QByteArray("\x00\x01\xfe\xff", 4) },
        { "Lines", QStringList { "a", "b,c", "" } },
        { "", QStringLiteral("default") },
        { "a/b\\c%d", QStringLiteral("escaped name") },
        { QStringLiteral("\u00dcn\u00efcode"), QStringLiteral("\u0442\u0435\u043a\u0441\u0442") },
        { "Same", QStringLiteral("y") },
    };
    QStringList names;
    for (const auto& value : values) {
        QCOMPARE(m_store.value(group, value.first), value.second);
        QCOMPARE(m_store.value(group, value.first).userType(), value.second.userType());
        names << value.first;
    }
    names.sort();
    QCOMPARE(m_store.valueNames(group), names);
    // A key without values or sub-keys is still a key in the old file, listed like the others.
    // Since the list of value names was compared as a whole before this, the entries that mark
    // keys have not shown up there as values.
    QCOMPARE(m_store.childKeys(group), QStringList { "Empty" });
    QVERIFY(m_store.keyExists(group + QStringLiteral("\\Empty")));
    QCOMPARE(m_store.keyOwner(key + QStringLiteral("\\Owned")), std::optional<uint>(1234));
    // And it takes writes in the format of now.
    QCOMPARE(m_store.setValue(group, QStringLiteral("Number"), 43), RegistryStore::Success);
    QCOMPARE(m_store.value(group, QStringLiteral("Number")), QVariant(43));
    // Index 7 is "Lines" in the table above; an entry inserted before it moves the index. The
    // write of "Number" must not have changed this neighbour on its way through the file.
    QCOMPARE(m_store.value(group, QStringLiteral("Lines")), values.at(7).second);
}

void tst_RegistryStore::keys()
{
    const QString games = company + QStringLiteral("\\Games");
    QVERIFY(!m_store.keyExists(games));
    // Creates a key four levels below the application in one call. The levels above it have to
    // exist afterwards as well, while a sibling that was not named, "7\eu", does not.
    QCOMPARE(m_store.createKey(games + QStringLiteral("\\7\\na\\Empty")), RegistryStore::Success);
    QVERIFY(m_store.keyExists(company));
    QVERIFY(m_store.keyExists(games));
    QVERIFY(m_store.keyExists(games + QStringLiteral("\\7\\na")));
    QVERIFY(m_store.keyExists(games + QStringLiteral("\\7\\na\\Empty")));
    QVERIFY(!m_store.keyExists(games + QStringLiteral("\\7\\eu")));
    // Creating a key that is there is a success and leaves it as it was, so a caller need not ask
    // first.
    QCOMPARE(m_store.createKey(games + QStringLiteral("\\7\\na\\Empty")), RegistryStore::Success);
    QCOMPARE(m_store.childKeys(games + QStringLiteral("\\7\\na")), QStringList { QStringLiteral("Empty") });
    QCOMPARE(m_store.valueNames(games + QStringLiteral("\\7\\na\\Empty")), QStringList());
    // QSettings sees the empty key as a group with the hidden key entry.
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    settings.beginGroup(QStringLiteral("Games/7/na/Empty"));
    QCOMPARE(settings.childKeys(), QStringList { QStringLiteral("%Key") });

    QCOMPARE(m_store.setValue(games + QStringLiteral("\\7\\na"), QStringLiteral("Build"), 100), RegistryStore::Success);
    QCOMPARE(m_store.setValue(games + QStringLiteral("\\8"), QStringLiteral("Build"), 200), RegistryStore::Success);
    QCOMPARE(m_store.childKeys(games), QStringList({ "7", "8" }));
    // Same name for a value and a sub-key: two different things.
    QCOMPARE(m_store.setValue(games, QStringLiteral("8"), QStringLiteral("value named 8")), RegistryStore::Success);
    QCOMPARE(m_store.valueNames(games), QStringList { QStringLiteral("8") });
    QCOMPARE(m_store.setValue(games, QStringLiteral("7"), QStringLiteral("value named 7")), RegistryStore::Success);
    // In the settings the value is "Games/7" and the entries of the sub-key begin with "Games/7/".
    // QSettings::remove() takes a key together with everything below it, so a plain remove here
    // would delete "Build" and the empty key too.
    QCOMPARE(m_store.deleteValue(games, QStringLiteral("7")), RegistryStore::Success);
    QCOMPARE(m_store.value(games + QStringLiteral("\\7\\na"), QStringLiteral("Build")), QVariant(100));
    QVERIFY(m_store.keyExists(games + QStringLiteral("\\7\\na\\Empty")));

    // A missing value in an existing key and a value of a missing key give the same result,
    // NotFound.
    QCOMPARE(m_store.deleteValue(games + QStringLiteral("\\8"), QStringLiteral("Missing")), RegistryStore::NotFound);
    QCOMPARE(m_store.deleteValue(games + QStringLiteral("\\9"), QStringLiteral("Build")), RegistryStore::NotFound);
    QCOMPARE(m_store.deleteValue(games + QStringLiteral("\\8"), QStringLiteral("Build")), RegistryStore::Success);
    QVERIFY(!m_store.contains(games + QStringLiteral("\\8"), QStringLiteral("Build")));
    // The key outlives its last value. An INI group without entries would vanish, so the store has
    // to leave a mark that the key exists.
    QVERIFY(m_store.keyExists(games + QStringLiteral("\\8")));

    QCOMPARE(m_store.deleteKey(games + QStringLiteral("\\8")), RegistryStore::Success);
    QVERIFY(!m_store.keyExists(games + QStringLiteral("\\8")));
    // The reverse of the deletion of the value "7": the sub-key "8" is gone, the value of the same
    // name in the parent stays.
    QCOMPARE(m_store.value(games, QStringLiteral("8")).toString(), QStringLiteral("value named 8"));
    QCOMPARE(m_store.deleteKey(games + QStringLiteral("\\8")), RegistryStore::NotFound);

    // Deletes the whole subtree, but not the parent: the application's key remains although
    // nothing is left in it.
    QCOMPARE(m_store.deleteKey(games), RegistryStore::Success);
    QVERIFY(!m_store.keyExists(games + QStringLiteral("\\7\\na")));
    QVERIFY(m_store.keyExists(company));
    QCOMPARE(m_store.deleteKey(company), RegistryStore::Success);
    QVERIFY(!m_store.keyExists(company));
    // The application's key is the file as a whole, so deleting it removes the file. After that
    // the key is missing and a second deletion finds nothing.
    QVERIFY(!QFileInfo::exists(m_store.locate(company).fileName));
    QCOMPARE(m_store.deleteKey(company), RegistryStore::NotFound);
}

void tst_RegistryStore::deleteKeepsParents()
{
    const QString key = company + QStringLiteral("\\A\\B\\C");
    // The one write brings "A", "A\B" and "A\B\C" into being without a createKey(). Deleting "C"
    // empties "B", which then has no values and no sub-keys and still has to exist.
    QCOMPARE(m_store.setValue(key, QStringLiteral("v"), 1), RegistryStore::Success);
    QCOMPARE(m_store.deleteKey(key), RegistryStore::Success);
    QVERIFY(!m_store.keyExists(key));
    QVERIFY(m_store.keyExists(company + QStringLiteral("\\A\\B")));
    QCOMPARE(m_store.childKeys(company + QStringLiteral("\\A\\B")), QStringList());
}

void tst_RegistryStore::ownersAreRecordedNotCopied()
{
    const QString game = machineCompany + QStringLiteral("\\Metadata\\Production\\1");
    // Creates "Metadata" by an ordinary write, so it has no owner when the owned keys are created
    // below it.
    QCOMPARE(m_store.setValue(machineCompany + QStringLiteral("\\Metadata"), QStringLiteral("v"), 1),
        RegistryStore::Success);
    // The keys it creates are the owner's; the key that was there keeps having none.
    QCOMPARE(m_store.createOwnedKey(game + QStringLiteral("\\eu"), 1000), RegistryStore::Success);
    QCOMPARE(m_store.keyOwner(game), std::optional<uint>(1000));
    QCOMPARE(m_store.keyOwner(game + QStringLiteral("\\eu")), std::optional<uint>(1000));
    QCOMPARE(m_store.keyOwner(machineCompany + QStringLiteral("\\Metadata\\Production")), std::optional<uint>(1000));
    QCOMPARE(m_store.keyOwner(machineCompany + QStringLiteral("\\Metadata")), std::nullopt);
    // An owner is recorded when a key is created. The key exists already, so the call succeeds but
    // the first owner, 1000, stays.
    QCOMPARE(m_store.createOwnedKey(game, 2000), RegistryStore::Success);
    QCOMPARE(m_store.keyOwner(game), std::optional<uint>(1000));
    // The owner is no value, and a value of its name is an ordinary value.
    QCOMPARE(m_store.setValue(game, QStringLiteral("%Owner"), QStringLiteral("0")), RegistryStore::Success);
    QCOMPARE(m_store.valueNames(game), QStringList { QStringLiteral("%Owner") });
    QCOMPARE(m_store.keyOwner(game), std::optional<uint>(1000));
    QVERIFY(m_store.keyExists(game + QStringLiteral("\\eu")));
    const RegistryStore::Usage usage = m_store.usage(machineCompany + QStringLiteral("\\Metadata"), 1000);
    // Production, its game and the game's region.
    QCOMPARE(usage.keys, 3);
    // One value lies in the three owned keys, the "%Owner" just written, so its size is the whole
    // sum. The value "v" belongs to "Metadata", which has no owner and is not counted.
    QCOMPARE(usage.bytes, RegistryStore::valueSize(QStringLiteral("%Owner"), QStringLiteral("0")));

    // A user's own file may claim anything: a copy of it never carries an owner along.
    const QString forged = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\Forged");
    {
        // Written past the store, because its setValue() would keep the name apart from the
        // owner's entry. The end of the block writes the file, so the copy below finds it there.
        QSettings file(m_store.locate(forged).fileName, QSettings::IniFormat);
        file.setValue(QStringLiteral("Entry/%Owner"), QStringLiteral("0"));
        file.setValue(QStringLiteral("Entry/Name"), QStringLiteral("x"));
    }
    const QString copy = machineCompany + QStringLiteral("\\Metadata\\Production\\2");
    QCOMPARE(m_store.copyKey(forged + QStringLiteral("\\Entry"), copy), RegistryStore::Success);
    QCOMPARE(m_store.value(copy, QStringLiteral("Name")).toString(), QStringLiteral("x"));
    // The copy has no owner at all: not the 0 claimed in the source, and not the 1000 of
    // "Production" above it either.
    QCOMPARE(m_store.keyOwner(copy), std::nullopt);
}

void tst_RegistryStore::copyKey()
{
    const QString source = machineCompany + QStringLiteral("\\Games\\1");
    QCOMPARE(m_store.setValue(source, QStringLiteral("Name"), QStringLiteral("Game One")), RegistryStore::Success);
    QCOMPARE(m_store.setValue(source + QStringLiteral("\\eu"), QStringLiteral("Build"), 17), RegistryStore::Success);
    QCOMPARE(m_store.setValue(source + QStringLiteral("\\eu"), QStringLiteral("Blob"), QByteArray("\x01\x02")),
        RegistryStore::Success);
    QCOMPARE(m_store.createKey(source + QStringLiteral("\\na\\Empty")), RegistryStore::Success);

    // Into an existing destination of another scope and file: same names overwritten, the rest stays.
    const QString destination = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\Migrated\\Old\\1");
    // Gives the destination a value that the source has too and one that it lacks, to tell a merge
    // from a replacement.
    QCOMPARE(m_store.setValue(destination, QStringLiteral("Name"), QStringLiteral("old name")), RegistryStore::Success);
    QCOMPARE(m_store.setValue(destination, QStringLiteral("Kept"), true), RegistryStore::Success);
    QCOMPARE(m_store.copyKey(source, destination), RegistryStore::Success);
    QCOMPARE(m_store.value(destination, QStringLiteral("Name")).toString(), QStringLiteral("Game One"));
    QCOMPARE(m_store.value(destination, QStringLiteral("Kept")), QVariant(true));
    // The number arrives as a number although source and destination keep types in different ways:
    // one is the database, the other an INI file.
    QCOMPARE(m_store.value(destination + QStringLiteral("\\eu"), QStringLiteral("Build")), QVariant(17));
    QCOMPARE(storeValueElsewhere(destination + QStringLiteral("\\eu"), QStringLiteral("Build")), streamedHex(17));
    QCOMPARE(
        m_store.value(destination + QStringLiteral("\\eu"), QStringLiteral("Blob")), QVariant(QByteArray("\x01\x02")));
    // Keys without values have to be copied too. A copy that went through the values alone would
    // lose "na" and "Empty".
    QVERIFY(m_store.keyExists(destination + QStringLiteral("\\na\\Empty")));
    QCOMPARE(m_store.childKeys(destination), QStringList({ "eu", "na" }));
    // The source is untouched.
    QCOMPARE(m_store.valueNames(source), QStringList { QStringLiteral("Name") });

    // Into a key of its own: the source is read whole before anything is written.
    QCOMPARE(m_store.copyKey(source, source + QStringLiteral("\\Backup")), RegistryStore::Success);
    QCOMPARE(m_store.value(source + QStringLiteral("\\Backup\\eu"), QStringLiteral("Build")), QVariant(17));
    // A copy that wrote while it was still reading would have met the new "Backup" key and copied
    // it into itself.
    QVERIFY(!m_store.keyExists(source + QStringLiteral("\\Backup\\Backup")));

    // A whole application file into a group, and a group into a new application file.
    QCOMPARE(m_store.copyKey(machineCompany, company + QStringLiteral("\\Copy")), RegistryStore::Success);
    QCOMPARE(m_store.value(company + QStringLiteral("\\Copy\\Games\\1\\eu"), QStringLiteral("Build")), QVariant(17));
    QCOMPARE(m_store.copyKey(source + QStringLiteral("\\eu"), QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\X\\Y")),
        RegistryStore::Success);
    QCOMPARE(m_store.value(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\X\\Y"), QStringLiteral("Build")), QVariant(17));

    // The destination exists and has values, yet a missing source is reported as NotFound and not
    // as an empty copy that succeeded.
    QCOMPARE(m_store.copyKey(source + QStringLiteral("\\missing"), destination), RegistryStore::NotFound);
}

void tst_RegistryStore::copyOrganization()
{
    // An organisation's key holds its own file's groups and its applications' files.
    const QString organization = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq");
    QCOMPARE(m_store.setValue(organization, QStringLiteral("InstallPath"), QStringLiteral("/opt/zerkan")),
        RegistryStore::Success);
    QCOMPARE(
        m_store.setValue(
            organization + QStringLiteral("\\RUXClient\\Games\\3"), QStringLiteral("Path"), QStringLiteral("/games/3")),
        RegistryStore::Success);
    QCOMPARE(m_store.setValue(
                 organization + QStringLiteral("\\ZerkanLogin"), QStringLiteral("Locale"), QStringLiteral("fr-FR")),
        RegistryStore::Success);
    // The applications appear as sub-keys of the organization, while the value set directly on it
    // stays a value of its own.
    QCOMPARE(m_store.childKeys(organization), QStringList({ "RUXClient", "ZerkanLogin" }));
    QCOMPARE(m_store.valueNames(organization), QStringList { QStringLiteral("InstallPath") });

    // "Backup" stands where the organization stood, so every application keeps its name below it:
    // "RUXClient\Games\3" is found in the application "RUXClient" of the organization "Backup",
    // group "Games/3".
    const QString copy = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Backup");
    QCOMPARE(m_store.copyKey(organization, copy), RegistryStore::Success);
    QCOMPARE(m_store.value(copy, QStringLiteral("InstallPath")).toString(), QStringLiteral("/opt/zerkan"));
    QCOMPARE(m_store.value(copy + QStringLiteral("\\RUXClient\\Games\\3"), QStringLiteral("Path")).toString(),
        QStringLiteral("/games/3"));
    QCOMPARE(m_store.value(copy + QStringLiteral("\\ZerkanLogin"), QStringLiteral("Locale")).toString(),
        QStringLiteral("fr-FR"));

    // Deletes the organization's own values and all its applications in one call. The copy is in
    // the user's scope and must not be touched.
    QCOMPARE(m_store.deleteKey(organization), RegistryStore::Success);
    QVERIFY(!m_store.keyExists(organization));
    QVERIFY(!m_store.keyExists(organization + QStringLiteral("\\RUXClient")));
    QVERIFY(m_store.keyExists(copy + QStringLiteral("\\RUXClient")));
}

void tst_RegistryStore::uninstallEntry()
{
    QCOMPARE(m_store.setValue(uninstallKey, QStringLiteral("DisplayName"), QStringLiteral("Zerkan Client")),
        RegistryStore::Success);
    QCOMPARE(m_store.setValue(uninstallKey, QStringLiteral("EstimatedSize"), uint(123456)), RegistryStore::Success);
    QCOMPARE(m_store.setValue(uninstallKey, QStringLiteral("NoModify"), 1), RegistryStore::Success);
    const QString uninstall
        = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    QCOMPARE(
        m_store.childKeys(uninstall), QStringList { QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}_is1") });
    QCOMPARE(m_store.value(uninstallKey, QStringLiteral("EstimatedSize")), QVariant(uint(123456)));
    QCOMPARE(m_store.value(uninstallKey, QStringLiteral("EstimatedSize")).userType(), int(QMetaType::UInt));
    // In the machine's database, which every user reads, and no INI file beside it.
    QCOMPARE(m_store.locate(uninstallKey).fileName, MachineRegistry::fileName());
    // The mask leaves two of the permission bits. Equal to ReadOther means that others may read
    // the database and may not write it.
    QCOMPARE(QFileInfo(MachineRegistry::fileName()).permissions() & (QFile::ReadOther | QFile::WriteOther),
        QFile::ReadOther);
    // The file in which a system-wide QSettings for the same organization and application would
    // keep these values.
    QVERIFY(!QFileInfo::exists(StatePaths::systemConfigDir() + QStringLiteral("/Microsoft/Windows.ini")));
    QCOMPARE(
        storeValueElsewhere(uninstallKey, QStringLiteral("DisplayName")), streamedHex(QStringLiteral("Zerkan Client")));
    QCOMPARE(m_store.deleteKey(uninstallKey), RegistryStore::Success);
    QCOMPARE(m_store.childKeys(uninstall), QStringList());
    // The entry was the sole content of "Uninstall"; like any other parent, the key stays.
    QVERIFY(m_store.keyExists(uninstall));
}

void tst_RegistryStore::scopesAreSeparate()
{
    QCOMPARE(m_store.setValue(machineCompany + QStringLiteral("\\MainApp"), QStringLiteral("Only"), 1),
        RegistryStore::Success);
    // A machine-wide value never shows through under the current user.
    QVERIFY(!m_store.contains(company + QStringLiteral("\\MainApp"), QStringLiteral("Only")));
    QCOMPARE(m_store.value(company + QStringLiteral("\\MainApp"), QStringLiteral("Only"), -1), QVariant(-1));
    // The slash is part of the comparison, so a neighbouring folder whose name merely begins the
    // same does not pass.
    QVERIFY(m_store.locate(machineCompany).fileName.startsWith(StatePaths::systemConfigDir() + QLatin1Char('/')));
    QVERIFY(m_store.locate(company).fileName.startsWith(m_userConfig + QLatin1Char('/')));
}

void tst_RegistryStore::anotherUsersStore()
{
    QTemporaryDir otherConfig;
    // A store given a folder uses it in place of the current user's configuration folder. It
    // affects HKEY_CURRENT_USER alone: the file appears there under the usual organization and
    // application, and the machine's keys below are shared with the other store.
    const RegistryStore other(otherConfig.path());
    QCOMPARE(other.setValue(company + QStringLiteral("\\MainApp"), QStringLiteral("Locale"), QStringLiteral("ja-JP")),
        RegistryStore::Success);
    QVERIFY(QFileInfo::exists(otherConfig.path() + QStringLiteral("/Zerkanhq/ZerkanClient.ini")));
    QVERIFY(!m_store.contains(company + QStringLiteral("\\MainApp"), QStringLiteral("Locale")));
    // The machine side is shared.
    QCOMPARE(other.setValue(machineCompany, QStringLiteral("Shared"), 1), RegistryStore::Success);
    QCOMPARE(m_store.value(machineCompany, QStringLiteral("Shared")), QVariant(1));
}

void tst_RegistryStore::invalidPaths()
{
    // The first three paths fail on an unknown root, on a second level other than SOFTWARE and on
    // a parent folder as the organization.
    for (const QString& path : { QStringLiteral("HKEY_USERS\\x\\y"),
             QStringLiteral("HKEY_CURRENT_USER\\SYSTEM\\A\\B"),
             QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\..\\..\\etc"),
             // Names of the entries the store hides.
             company + QStringLiteral("\\Games\\%Key"),
             company + QStringLiteral("\\%Type:Build") }) {
        // Every call has to refuse the path by itself: the writing ones with InvalidKey, value()
        // with the caller's default, the questions with false or an empty list.
        QCOMPARE(m_store.setValue(path, QStringLiteral("v"), 1), RegistryStore::InvalidKey);
        QCOMPARE(
            m_store.value(path, QStringLiteral("v"), QStringLiteral("default")), QVariant(QStringLiteral("default")));
        QCOMPARE(m_store.createKey(path), RegistryStore::InvalidKey);
        QCOMPARE(m_store.deleteKey(path), RegistryStore::InvalidKey);
        QCOMPARE(m_store.deleteValue(path, QStringLiteral("v")), RegistryStore::InvalidKey);
        // The source does not exist either, since nothing has been stored in this test. The bad
        // destination is reported ahead of the missing source.
        QCOMPARE(m_store.copyKey(company, path), RegistryStore::InvalidKey);
        QVERIFY(!m_store.keyExists(path));
        QVERIFY(m_store.childKeys(path).isEmpty());
    }
    // The root and its SOFTWARE level count as existing, though locate() finds no place for them.
    // They can be asked about but cannot hold a value, as the write below shows.
    QVERIFY(m_store.keyExists(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE")));
    QVERIFY(m_store.keyExists(QStringLiteral("HKEY_CURRENT_USER")));
    QCOMPARE(m_store.setValue(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE"), QStringLiteral("v"), 1),
        RegistryStore::InvalidKey);
    QVERIFY(!QFileInfo::exists(QStringLiteral("%1/etc.ini").arg(QFileInfo(m_userConfig).path())));
}

std::unique_ptr<QProcess> tst_RegistryStore::startSelf(const char* child, const QStringList& arguments)
{
    ChildProcess::Options options;
    // The child's error messages go straight to this program's own error output, which leaves its
    // standard output to the replies the tests read.
    options.channels = QProcess::ForwardedErrorChannel;
    return ChildProcess::start(child, arguments, options);
}

QString tst_RegistryStore::printedBySelf(const char* child, const QStringList& arguments)
{
    ChildProcess::Options options;
    options.channels = QProcess::ForwardedErrorChannel;
    const ChildProcess::Result reader = ChildProcess::run(child, arguments, options);
    // "no reading" is no hex, so it cannot equal a streamedHex() result. The comparison in the
    // test then fails visibly instead of the helper.
    if (!reader.succeeded())
        return QStringLiteral("no reading");
    return QString::fromLatin1(reader.standardOutput).trimmed();
}

QString tst_RegistryStore::settingsValueElsewhere(const QString& fileName, const QString& key)
{
    return printedBySelf(settingsValueMode, { fileName, key });
}

QString tst_RegistryStore::storeValueElsewhere(const QString& keyPath, const QString& name)
{
    return printedBySelf(storeValueMode, { keyPath, name });
}

void tst_RegistryStore::concurrentWritersLoseNothing()
{
    // Writers in several processes, through the store and through QSettings, all under one key.
    const QString key = company + QStringLiteral("\\Shared");
    // Each of the four writers adds 150 values, 600 in all. All are started before the first is
    // waited for, so that their writes overlap.
    constexpr int count = 150;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char* prefix : { "first", "second", "third" })
        writers.push_back(startSelf(storeWriterMode, { key, QString::fromLatin1(prefix), QString::number(count) }));
    // The same place as the registry path above, written as a QSettings group: "Shared" in the
    // file of the client application.
    writers.push_back(
        startSelf(settingsWriterMode, { QStringLiteral("Shared"), QStringLiteral("module"), QString::number(count) }));
    for (const std::unique_ptr<QProcess>& writer : writers) {
        QVERIFY(ChildProcess::waitForEnd(*writer, 60000));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }
    const QStringList names = m_store.valueNames(key);
    // Every write changes one file that all of them share. A writer that read the file, lost its
    // turn and wrote back the old state would remove the others' values, and the count would fall
    // short of 600. The loop below then shows by name which are missing.
    QCOMPARE(names.size(), 4 * count);
    for (const char* prefix : { "first", "second", "third", "module" }) {
        for (int i = 0; i < count; ++i)
            QVERIFY(names.contains(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i)));
    }
    // The value is the number from its own name, still an int after all the rewrites by QSettings,
    // which knows nothing of the store's types.
    QCOMPARE(m_store.value(key, QStringLiteral("second17")), QVariant(17));
}

void tst_RegistryStore::writerKilledWhileTakingTheLock()
{
    // A writer killed after it created the lock file but before it wrote its process id into it leaves an
    // empty lock file that nobody holds. The next writer takes it over instead of failing.
    const QString key = company + QStringLiteral("\\Orphan");
    const RegistryStore::Location location = m_store.locate(key);
    // No write has gone to this file yet, so its folder has to be made before the lock file can be
    // put there.
    QVERIFY(QDir().mkpath(QFileInfo(location.fileName).absolutePath()));
    QFile lock(location.fileName + QStringLiteral(".lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();
    // Not the whole lock timeout: a writer that stops early only ever holds up the others for a moment.
    QElapsedTimer timer;
    timer.start();
    // Success alone would not tell the quick takeover from a long wait that ended well, so the
    // time is checked too.
    QCOMPARE(m_store.setValue(key, QStringLiteral("Taken"), 1), RegistryStore::Success);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(m_store.value(key, QStringLiteral("Taken")), QVariant(1));
}

void tst_RegistryStore::killedWriterLeavesWholeFile()
{
    const QString key = company + QStringLiteral("\\Big");
    const RegistryStore::Location location = m_store.locate(key);
    // Milliseconds between the first finished write and the kill, spread so that the rounds end at
    // different points of the child's loop. The later rounds go on with the file that the kill
    // before them left.
    for (const int delay : { 40, 110, 230 }) {
        const std::unique_ptr<QProcess> writer = startSelf(storeLoopMode, { key });
        // It has written its first whole value; the kill falls somewhere into one of the writes after it.
        QTRY_VERIFY_WITH_TIMEOUT(writer->bytesAvailable() > 0, 30000);
        QTest::qWait(delay);
        ::kill(pid_t(writer->processId()), SIGKILL);
        QVERIFY(ChildProcess::waitForEnd(*writer, 30000));

        // The file is whole: QSettings reads it without error, and the value is one of the complete ones.
        QSettings settings(location.fileName, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::NoError);
        const QByteArray value = settings.value(QStringLiteral("Big/Data")).toByteArray();
        // The child alternates between 2 MiB of "a" and 2 MiB of "b". The right size rules out a
        // cut-off value and makes at(0) valid; the count then shows that every byte equals the
        // first, so the value is not made of parts of two writes.
        QCOMPARE(value.size(), 2 * 1024 * 1024);
        QVERIFY(value.count(value.at(0)) == value.size());
        // Written once before the loop. Each later write of "Data" has to carry it along, so its
        // loss would show a write that dropped the rest of the file.
        QCOMPARE(settings.value(QStringLiteral("Big/Marker")).toString(), QStringLiteral("kept"));
        // The lock the writer held died with it.
        QElapsedTimer timer;
        timer.start();
        // Were the dead process still taken for the holder, this write would fail or run into the
        // limit below.
        QCOMPARE(m_store.setValue(key, QStringLiteral("After"), delay), RegistryStore::Success);
        QVERIFY(timer.elapsed() < 10000);
    }
}

void tst_RegistryStore::unprivilegedUserCannotWriteMachineScope()
{
    // The machine side is root's only when the test runs as root.
    const QString whyNot = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    QCOMPARE(m_store.setValue(machineCompany, QStringLiteral("ByRoot"), QStringLiteral("yes")), RegistryStore::Success);
    ChildProcess::Options options;
    options.wrapper = UnprivilegedUser::wrapper();
    // Anything the child prints as an error ends up in the text compared below, so a failed
    // comparison shows the reason.
    options.channels = QProcess::MergedChannels;
    // The child runs as another user and gets a user folder that does not exist, so its answers
    // have to come from the machine's side.
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    // Reading a settings file takes a temporary folder; the test's own is not open to others.
    options.environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    const ChildProcess::Result child = ChildProcess::run(machineWriteMode, { machineCompany }, options);
    // Asks whether the child ended, not whether the write worked: the result of the write is in
    // the text it prints, and it has to be a refusal.
    QVERIFY2(child.finished, child.report());
    const QString output = QString::fromUtf8(child.standardOutput).trimmed();
    // Both halves count. The other user still reads the value written by root, and his write
    // returns AccessDenied instead of some other error.
    QCOMPARE(output, QStringLiteral("read yes, write %1").arg(int(RegistryStore::AccessDenied)));
    QVERIFY(!m_store.contains(machineCompany, QStringLiteral("ByUser")));
}

void tst_RegistryStore::readersSeeEveryChange()
{
    // A reader of the machine's keys is no process of root's when the test runs as root.
    const QString whyNot = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
    if (!whyNot.isEmpty())
        QSKIP(qPrintable(whyNot));
    QCOMPARE(
        m_store.setValue(machineCompany, QStringLiteral("Watched"), QStringLiteral("first")), RegistryStore::Success);
    ChildProcess::Options options;
    options.wrapper = UnprivilegedUser::wrapper();
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    options.environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/tmp"));
    const std::unique_ptr<QProcess> reader = ChildProcess::start(machineWatchMode, { machineCompany }, options);
    QVERIFY(reader->waitForStarted());
    // The reader keeps its connection between reads: each change reaches it all the same.
    for (const QString& value : { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }) {
        // The child prints the first value without being asked. For the others the line break is
        // sent after setValue() has returned, so the reply must already show the new value; an old
        // one is an error and not a matter of timing.
        if (value != QStringLiteral("first")) {
            QCOMPARE(m_store.setValue(machineCompany, QStringLiteral("Watched"), value), RegistryStore::Success);
            reader->write("\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(reader->canReadLine(), 30000);
        QCOMPARE(QString::fromUtf8(reader->readLine()).trimmed(), value);
    }
    // The end of its input is what ends the child's loop; it then returns 0.
    reader->closeWriteChannel();
    QVERIFY(reader->waitForFinished());
    QCOMPARE(reader->exitCode(), 0);
}

void tst_RegistryStore::takesOverTheEarlierMachineStore()
{
    // The machine's keys as the store kept them before, in INI files: the user's side keeps that same form, so a
    // store of another folder writes them, and they are put where the machine's files lay.
    QTemporaryDir earlier;
    // Writes below HKEY_CURRENT_USER into its own folder, which gives INI files with the layout
    // that the machine's files once had.
    const RegistryStore writer(earlier.path());
    const QString organization = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq");
    const QString games = company + QStringLiteral("\\Metadata\\Production");
    const QString entry
        = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{1}");
    const QString other = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\ZkOtherVendor\\App");
    QCOMPARE(writer.setValue(organization, QStringLiteral("InstallPath"), QStringLiteral("/opt/zerkan")),
        RegistryStore::Success);
    QCOMPARE(writer.setValue(games + QStringLiteral("\\1"), QStringLiteral("GameState"), 5), RegistryStore::Success);
    QCOMPARE(writer.setValue(games + QStringLiteral("\\1"), QStringLiteral("Blob"), QByteArray("\0\xff", 2)),
        RegistryStore::Success);
    QCOMPARE(writer.setValue(games + QStringLiteral("\\1"), QStringLiteral("Branches"), QStringList { "live", "beta" }),
        RegistryStore::Success);
    // "Production" exists already through the writes to "1", so it gets no owner. "2" and "2\eu"
    // are new and belong to 1000.
    QCOMPARE(writer.createOwnedKey(games + QStringLiteral("\\2\\eu"), 1000), RegistryStore::Success);
    QCOMPARE(writer.setValue(games + QStringLiteral("\\2"), QStringLiteral("Build"), QStringLiteral("17")),
        RegistryStore::Success);
    QCOMPARE(writer.setValue(entry, QStringLiteral("DisplayName"), QStringLiteral("Game")), RegistryStore::Success);
    QCOMPARE(writer.setValue(other, QStringLiteral("v"), 1), RegistryStore::Success);
    QVERIFY(copyTree(earlier.path(), StatePaths::systemConfigDir()));
    const QString clientFile = StatePaths::systemConfigDir() + QStringLiteral("/Zerkanhq/ZerkanClient.ini");
    const QString otherFile = StatePaths::systemConfigDir() + QStringLiteral("/ZkOtherVendor/App.ini");
    QVERIFY(QFileInfo::exists(clientFile));

    // Takes the key by value, since replace() changes the string in place. It names the machine's
    // counterpart of a key written above.
    const auto machine = [](QString key) {
        return key.replace(QLatin1String("HKEY_CURRENT_USER"), QLatin1String("HKEY_LOCAL_MACHINE"));
    };
    // No call starts the takeover. The first access to a machine key below has to find the INI
    // files and bring them into the database, because init() removed the database of earlier
    // tests.
    const QString machineGames = machine(games);
    // Every value with its type, in this process and in another.
    QCOMPARE(m_store.value(machineGames + QStringLiteral("\\1"), QStringLiteral("GameState")), QVariant(5));
    QCOMPARE(storeValueElsewhere(machineGames + QStringLiteral("\\1"), QStringLiteral("GameState")), streamedHex(5));
    QCOMPARE(
        m_store.value(machineGames + QStringLiteral("\\1"), QStringLiteral("Blob")), QVariant(QByteArray("\0\xff", 2)));
    QCOMPARE(m_store.value(machineGames + QStringLiteral("\\1"), QStringLiteral("Branches")),
        QVariant(QStringList { "live", "beta" }));
    QCOMPARE(
        m_store.value(machine(organization), QStringLiteral("InstallPath")), QVariant(QStringLiteral("/opt/zerkan")));
    QCOMPARE(m_store.value(machine(entry), QStringLiteral("DisplayName")), QVariant(QStringLiteral("Game")));
    // Keys and owners as they were, the owner's share counted.
    QCOMPARE(m_store.childKeys(machineGames), QStringList({ "1", "2" }));
    QVERIFY(m_store.keyExists(machineGames + QStringLiteral("\\2\\eu")));
    QCOMPARE(m_store.keyOwner(machineGames + QStringLiteral("\\2")), std::optional<uint>(1000));
    QCOMPARE(m_store.keyOwner(machineGames), std::nullopt);
    // The owned keys are "2" and "2\eu". The one value in them is "Build", so its size is the
    // owner's total; the values of "1" have no owner and do not count.
    QCOMPARE(m_store.machineUsage(1000).keys, 2);
    QCOMPARE(m_store.machineUsage(1000).bytes, RegistryStore::valueSize(QStringLiteral("Build"), QStringLiteral("17")));
    // The files taken over are out of QSettings' way; another program's file stays, and is no key.
    QVERIFY(!QFileInfo::exists(clientFile));
    // The old file is renamed and not deleted, so its content remains on disk.
    QVERIFY(QFileInfo::exists(clientFile + MachineRegistry::migratedSuffix));
    QVERIFY(QFileInfo::exists(otherFile));
    QVERIFY(!m_store.keyExists(machine(other)));
    // Once: a file put back later is not taken again.
    QVERIFY(QFile::rename(clientFile + MachineRegistry::migratedSuffix, clientFile));
    // The file put back still says 5. If it were taken over again, the other process would read 5
    // where 6 has been written since.
    QCOMPARE(
        m_store.setValue(machineGames + QStringLiteral("\\1"), QStringLiteral("GameState"), 6), RegistryStore::Success);
    QCOMPARE(storeValueElsewhere(machineGames + QStringLiteral("\\1"), QStringLiteral("GameState")), streamedHex(6));
}

void tst_RegistryStore::migrationKilledOnTheWayLosesNothing()
{
    // An earlier store large enough that taking it over takes a while, written in one go as a QSettings writes
    // texts.
    QTemporaryDir earlier;
    // 400 keys with 25 values each make 10000 values. Value v of key k holds k * 25 + v as text,
    // so the last one, "v24" of key 399, holds 9999.
    constexpr int keys = 400;
    constexpr int valuesPerKey = 25;
    {
        QSettings file(earlier.filePath(QStringLiteral("Zerkanhq/ZerkanClient.ini")), QSettings::IniFormat);
        for (int key = 0; key < keys; ++key) {
            for (int value = 0; value < valuesPerKey; ++value) {
                file.setValue(QStringLiteral("Metadata/Production/%1/v%2").arg(key).arg(value),
                    QString::number(key * valuesPerKey + value));
            }
        }
    }
    const QString lastKey = machineCompany + QStringLiteral("\\Metadata\\Production\\%1").arg(keys - 1);
    const QString lastName = QStringLiteral("v%1").arg(valuesPerKey - 1);
    for (const int delay : { 0, 20, 60, 150 }) {
        // Each round starts again from the INI file alone. Without this the database finished in
        // an earlier round would answer, and the kill would test nothing.
        QDir(StatePaths::systemConfigDir()).removeRecursively();
        QVERIFY(copyTree(earlier.path(), StatePaths::systemConfigDir()));
        // A reader that takes the store over, killed somewhere on the way (or after it).
        const std::unique_ptr<QProcess> reader = startSelf(storeValueMode, { lastKey, lastName });
        QTRY_VERIFY_WITH_TIMEOUT(reader->state() == QProcess::Running, 30000);
        QTest::qWait(delay);
        ::kill(pid_t(reader->processId()), SIGKILL);
        QVERIFY(ChildProcess::waitForEnd(*reader, 30000));

        // The next one finds the whole store: taken over completely, or not at all and then now.
        QCOMPARE(m_store.value(lastKey, lastName), QVariant(QString::number(keys * valuesPerKey - 1)));
        QCOMPARE(m_store.childKeys(machineCompany + QStringLiteral("\\Metadata\\Production")).size(), keys);
        QCOMPARE(m_store.valueNames(lastKey).size(), valuesPerKey);
        // Whichever process completed the takeover, the old file has to be out of the way
        // afterwards.
        QVERIFY(!QFileInfo::exists(StatePaths::systemConfigDir() + QStringLiteral("/Zerkanhq/ZerkanClient.ini")));
    }
}

namespace {

int storeWriter(const QString& key, const QString& prefix, int count)
{
    const RegistryStore store;
    // Every value is a write of its own, which lets the other processes in between any two. The
    // first failure ends the child with 1, which the test sees as its exit code.
    for (int i = 0; i < count; ++i) {
        if (store.setValue(key, prefix + QString::number(i), i) != RegistryStore::Success)
            return 1;
    }
    return 0;
}

int settingsWriter(const QString& group, const QString& prefix, int count)
{
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    for (int i = 0; i < count; ++i) {
        settings.setValue(group + QLatin1Char('/') + prefix + QString::number(i), i);
        // Without a sync() per value QSettings would gather the changes and write them together,
        // and there would be hardly any competition for the file.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return 1;
    }
    return 0;
}

int storeLoop(const QString& key)
{
    const RegistryStore store;
    if (store.setValue(key, QStringLiteral("Marker"), QStringLiteral("kept")) != RegistryStore::Success)
        return 1;
    // Two contents of equal size, each made of a single letter, so that a mixture of an old and a
    // new value can be recognized by its bytes. The parity of the round picks one of them.
    const QByteArray contents[2] = { QByteArray(2 * 1024 * 1024, 'a'), QByteArray(2 * 1024 * 1024, 'b') };
    for (quint64 round = 0;; ++round) {
        if (store.setValue(key, QStringLiteral("Data"), contents[round % 2]) != RegistryStore::Success)
            return 1;
        // Written directly to the descriptor, without a buffer that could hold it back, and after
        // setValue() has returned. A line therefore tells the parent that a whole value is in the
        // file. The loop has no end of its own: it stops on a failure or when the parent kills the
        // process.
        if (::write(STDOUT_FILENO, "w\n", 2) != 2)
            return 1;
    }
}

int moduleWrite()
{
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zerkanhq"), QStringLiteral("ZerkanClient"));
    settings.setValue(QStringLiteral("MainApp/Locale"), QStringLiteral("de-DE"));
    settings.setValue(QStringLiteral("Games/1/eu/GameState"), 1);
    settings.setValue(QStringLiteral("Games/1/eu/Branches"), QStringList { "live", "beta" });
    settings.setValue(QStringLiteral("Games/1/eu/Blob"), QByteArray("\0\xff", 2));
    // Writes now, so that status() covers the writing too. Left to the destructor, an error would
    // come too late for the exit code.
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}

int storeValue(const QString& key, const QString& name)
{
    const QByteArray text = streamedHex(RegistryStore().value(key, name)).toLatin1() + '\n';
    // A write that is cut short counts as a failure, so the parent does not take part of the hex
    // text for a value.
    return ::write(STDOUT_FILENO, text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
}

int settingsValue(const QString& fileName, const QString& key)
{
    // A key that is not in the file gives an invalid QVariant. It is streamed like any other, and
    // its hex text differs from that of an empty text.
    const QByteArray text = streamedHex(QSettings(fileName, QSettings::IniFormat).value(key)).toLatin1() + '\n';
    return ::write(STDOUT_FILENO, text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
}

int machineWrite(const QString& key)
{
    const RegistryStore store;
    // The result of the write is printed as its number and does not affect the exit code, so a
    // refusal by the store is not confused with a child that failed.
    const QByteArray text = QStringLiteral("read %1, write %2\n")
                                .arg(store.value(key, QStringLiteral("ByRoot")).toString())
                                .arg(int(store.setValue(key, QStringLiteral("ByUser"), 1)))
                                .toUtf8();
    return ::write(STDOUT_FILENO, text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
}

// Prints the key's value "Watched" as a reader of the machine's keys sees it, and again for each line of its input.
int machineWatch(const QString& key)
{
    // One store serves all the reads below. That is the case under test: an object that stays open
    // while another process changes the database.
    const RegistryStore store;
    QFile input;
    if (!input.open(STDIN_FILENO, QIODevice::ReadOnly))
        return 1;
    // Prints before it first waits, so the parent gets the initial value without asking. An empty
    // line still has its line break and counts as a request; readLine() returns nothing at the end
    // of the input, which ends the loop.
    do {
        const QByteArray text = store.value(key, QStringLiteral("Watched")).toString().toUtf8() + '\n';
        if (::write(STDOUT_FILENO, text.constData(), size_t(text.size())) != text.size())
            return 1;
    } while (!input.readLine().isEmpty());
    return 0;
}

// A child's work, run with the application object it needs once it got at least that many arguments.
ChildProcess::Function withApplication(int argumentCount, const std::function<int(const QStringList&)>& work)
{
    // Captures by value, because the returned function runs after this call has returned. The
    // application object lives until the work is done.
    return [argumentCount, work](int argc, char** argv) {
        const QCoreApplication application(argc, argv);
        const QStringList arguments = ChildProcess::ownArguments();
        // 2 stands for too few arguments, as against the 1 that the work returns for its own
        // failures. The check also keeps the at() calls in main() within range.
        return arguments.size() >= argumentCount ? work(arguments) : 2;
    };
}

}

int main(int argc, char** argv)
{
    // Comes before the QCoreApplication below, because each child mode creates one itself and a
    // process can have a single one at a time. dispatch() gives an exit code when the program was
    // started as one of these children and nothing otherwise. The number passed to
    // withApplication() has to match the highest index the lambda beside it uses, plus one.
    if (const auto exitCode = ChildProcess::dispatch(argc,
            argv,
            { { storeWriterMode,
                  withApplication(
                      3, [](const QStringList& a) { return storeWriter(a.at(0), a.at(1), a.at(2).toInt()); }) },
                { settingsWriterMode,
                    withApplication(
                        3, [](const QStringList& a) { return settingsWriter(a.at(0), a.at(1), a.at(2).toInt()); }) },
                { storeLoopMode, withApplication(1, [](const QStringList& a) { return storeLoop(a.at(0)); }) },
                { machineWriteMode, withApplication(1, [](const QStringList& a) { return machineWrite(a.at(0)); }) },
                { machineWatchMode, withApplication(1, [](const QStringList& a) { return machineWatch(a.at(0)); }) },
                { moduleWriteMode, withApplication(0, [](const QStringList&) { return moduleWrite(); }) },
                { storeValueMode,
                    withApplication(2, [](const QStringList& a) { return storeValue(a.at(0), a.at(1)); }) },
                { settingsValueMode,
                    withApplication(2, [](const QStringList& a) { return settingsValue(a.at(0), a.at(1)); }) } }))
        return *exitCode;
    // Created ahead of the test object, whose store member is constructed with it and whose tests
    // use the event loop and the program's path.
    QCoreApplication app(argc, argv);
    tst_RegistryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RegistryStore.moc"
