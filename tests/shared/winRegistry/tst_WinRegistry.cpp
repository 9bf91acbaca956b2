#include "shared/winRegistry/WinRegistry.h"

#include "shared/logging/Logging.h"
#include "shared/platform/RegistryStore.h"
#include "tests/common/LogCapture.h"

#include <QTest>

#include <log4cxx/logger.h>

#include <stdexcept>

namespace {

const QString testKey = QStringLiteral("SOFTWARE\\Zerkanhq\\WinRegistryTest");

WinRegistry::RootKey root(const QString& name)
{
    return WinRegistry::rootKeyFromName(name);
}

}

// The shared registry functions on this process's registry store, in both scopes.
class tst_WinRegistry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void writesTextValues_data();
    void writesTextValues();
    void writesBinaryValues_data();
    void writesBinaryValues();
    void deletesValuesAndKeys_data();
    void deletesValuesAndKeys();
    void copiesIntoAnExistingKey_data();
    void copiesIntoAnExistingKey();
    void copiesAMissingKeyAsAnEmptyOne();
    void readsTextFlagsAndNumbers_data();
    void readsTextFlagsAndNumbers();
    void failsWithoutThrowingOnAnUnknownRoot();
    void namesTheRoots();
    void keepsAnotherUsersCurrentUserApart();
};

void tst_WinRegistry::initTestCase()
{
    // The logs are checked: the logging is set up before the first capture, not by the first message.
    Logging::ensureInitialized();
}

void tst_WinRegistry::init()
{
    const RegistryStore store;
    store.deleteKey(RegistryStore::currentUserRoot + QLatin1Char('\\') + testKey);
    store.deleteKey(RegistryStore::localMachineRoot + QLatin1Char('\\') + testKey);
}

void tst_WinRegistry::writesTextValues_data()
{
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QString>("text");
    QTest::newRow("user, empty text") << RegistryStore::currentUserRoot << QString();
    QTest::newRow("user, text") << RegistryStore::currentUserRoot << QStringLiteral("a\nb");
    QTest::newRow("machine, empty text") << RegistryStore::localMachineRoot << QString();
    QTest::newRow("machine, text") << RegistryStore::localMachineRoot << QStringLiteral("Zerkan");
}

void tst_WinRegistry::writesTextValues()
{
    QFETCH(QString, rootName);
    QFETCH(QString, text);
    // Neither the key nor the one above it exists yet: the write makes both.
    const QString keyPath = testKey + QStringLiteral("\\Deeper\\Deepest");
    QVERIFY(!WinRegistry::doesRegistryKeyExist(root(rootName), keyPath));
    QCOMPARE(WinRegistry::writeRegistryKey(root(rootName), keyPath, QStringLiteral("Name"), text), 0);
    QVERIFY(WinRegistry::doesRegistryKeyExist(root(rootName), keyPath));
    QVERIFY(WinRegistry::doesRegistryKeyExist(root(rootName), testKey + QStringLiteral("\\Deeper")));
    const QVariant stored = RegistryStore().value(rootName + QLatin1Char('\\') + keyPath, QStringLiteral("Name"));
    QCOMPARE(stored.userType(), int(QMetaType::QString));
    QCOMPARE(stored.toString(), text);
}

void tst_WinRegistry::writesBinaryValues_data()
{
    QTest::addColumn<QString>("rootName");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.append(char(value));
    for (const QString& rootName : { RegistryStore::currentUserRoot, RegistryStore::localMachineRoot }) {
        QTest::newRow(qPrintable(rootName + QStringLiteral(", no bytes"))) << rootName << QByteArray();
        QTest::newRow(qPrintable(rootName + QStringLiteral(", every byte"))) << rootName << everyByte;
    }
}

void tst_WinRegistry::writesBinaryValues()
{
    QFETCH(QString, rootName);
    QFETCH(QByteArray, bytes);
    const QString keyPath = testKey + QStringLiteral("\\Binary");
    QCOMPARE(WinRegistry::writeRegistryBinaryKey(root(rootName), keyPath, QStringLiteral("Id"), bytes), 0);
    const QVariant stored = RegistryStore().value(rootName + QLatin1Char('\\') + keyPath, QStringLiteral("Id"));
    QCOMPARE(stored.userType(), int(QMetaType::QByteArray));
    QCOMPARE(stored.toByteArray(), bytes);
    QCOMPARE(WinRegistry::writeRegistryBinaryKey(WinRegistry::RootKey(), keyPath, QStringLiteral("Id"), bytes),
        int(RegistryStore::InvalidKey));
}

void tst_WinRegistry::deletesValuesAndKeys_data()
{
    QTest::addColumn<QString>("rootName");
    QTest::newRow("user") << RegistryStore::currentUserRoot;
    QTest::newRow("machine") << RegistryStore::localMachineRoot;
}

void tst_WinRegistry::deletesValuesAndKeys()
{
    QFETCH(QString, rootName);
    const WinRegistry::RootKey key = root(rootName);
    const QString sub = testKey + QStringLiteral("\\Sub");
    QCOMPARE(WinRegistry::writeRegistryKey(key, sub, QStringLiteral("One"), QStringLiteral("1")), 0);
    QCOMPARE(WinRegistry::writeRegistryKey(key, sub, QStringLiteral("Two"), QStringLiteral("2")), 0);

    const LogCapture::Attachment log;

    QCOMPARE(WinRegistry::deleteRegistryValue(key, sub, QStringLiteral("One")), 0);
    QVERIFY(!RegistryStore().contains(rootName + QLatin1Char('\\') + sub, QStringLiteral("One")));
    QCOMPARE(WinRegistry::registryStringKeyValue(key, sub, QStringLiteral("Two")), QStringLiteral("2"));
    QVERIFY(log.messages().isEmpty());

    QCOMPARE(WinRegistry::deleteRegistryValue(key, sub, QStringLiteral("One")), int(RegistryStore::NotFound));
    QCOMPARE(log.messages(), QStringList { "Error in WinRegistry::deleteRegistryValue. RegDeleteValueW - Status: 2" });
    QCOMPARE(WinRegistry::deleteRegistryValue(key, testKey + QStringLiteral("\\Missing"), QStringLiteral("One")),
        int(RegistryStore::NotFound));
    QCOMPARE(
        log.messages().value(1), QStringLiteral("Error in WinRegistry::deleteRegistryValue. RegOpenKeyEx - Status: 2"));

    QCOMPARE(WinRegistry::deleteRegistryKey(key, testKey), 0);
    QVERIFY(!WinRegistry::doesRegistryKeyExist(key, sub));
    QVERIFY(!WinRegistry::doesRegistryKeyExist(key, testKey));
    QCOMPARE(WinRegistry::deleteRegistryKey(key, testKey), int(RegistryStore::NotFound));
    QCOMPARE(log.messages().value(2), QStringLiteral("Error in WinRegistry::deleteRegistryKey. Status: 2"));
}

void tst_WinRegistry::copiesIntoAnExistingKey_data()
{
    QTest::addColumn<QString>("sourceRoot");
    QTest::addColumn<QString>("destinationRoot");
    QTest::newRow("user to user") << RegistryStore::currentUserRoot << RegistryStore::currentUserRoot;
    QTest::newRow("machine to machine") << RegistryStore::localMachineRoot << RegistryStore::localMachineRoot;
    QTest::newRow("machine to user") << RegistryStore::localMachineRoot << RegistryStore::currentUserRoot;
    QTest::newRow("user to machine") << RegistryStore::currentUserRoot << RegistryStore::localMachineRoot;
}

void tst_WinRegistry::copiesIntoAnExistingKey()
{
    QFETCH(QString, sourceRoot);
    QFETCH(QString, destinationRoot);
    const RegistryStore store;
    const QString source = sourceRoot + QLatin1Char('\\') + testKey + QStringLiteral("\\Source");
    const QString destination = destinationRoot + QLatin1Char('\\') + testKey + QStringLiteral("\\Destination");
    // Values of every type the store keeps, and a sub-key.
    QCOMPARE(store.setValue(source, QStringLiteral("Text"), QStringLiteral("new")), RegistryStore::Success);
    QCOMPARE(store.setValue(source, QStringLiteral("Number"), 42), RegistryStore::Success);
    QCOMPARE(store.setValue(source, QStringLiteral("Binary"), QByteArray("\x00\xff\x01", 3)), RegistryStore::Success);
    QCOMPARE(store.setValue(source + QStringLiteral("\\Child"), QStringLiteral("Deep"), QStringLiteral("d")),
        RegistryStore::Success);
    QCOMPARE(store.setValue(destination, QStringLiteral("Text"), QStringLiteral("old")), RegistryStore::Success);
    QCOMPARE(store.setValue(destination, QStringLiteral("Kept"), QStringLiteral("kept")), RegistryStore::Success);

    QCOMPARE(WinRegistry::copyRegistryKey(root(sourceRoot),
                 testKey + QStringLiteral("\\Source"),
                 root(destinationRoot),
                 testKey + QStringLiteral("\\Destination")),
        0);

    QCOMPARE(store.value(destination, QStringLiteral("Text")), QVariant(QStringLiteral("new")));
    QCOMPARE(store.value(destination, QStringLiteral("Kept")), QVariant(QStringLiteral("kept")));
    QCOMPARE(store.value(destination, QStringLiteral("Number")), QVariant(42));
    QCOMPARE(store.value(destination, QStringLiteral("Binary")), QVariant(QByteArray("\x00\xff\x01", 3)));
    QCOMPARE(
        store.value(destination + QStringLiteral("\\Child"), QStringLiteral("Deep")), QVariant(QStringLiteral("d")));
    // The source stays as it was.
    QCOMPARE(store.value(source, QStringLiteral("Text")), QVariant(QStringLiteral("new")));
}

void tst_WinRegistry::copiesAMissingKeyAsAnEmptyOne()
{
    const LogCapture::Attachment log;
    const WinRegistry::RootKey machine = root(RegistryStore::localMachineRoot);
    const RegistryStore store;
    const QString destination
        = RegistryStore::localMachineRoot + QLatin1Char('\\') + testKey + QStringLiteral("\\Copy");
    QCOMPARE(store.setValue(destination, QStringLiteral("Kept"), QStringLiteral("kept")), RegistryStore::Success);

    // The copy itself is only logged: what asked for it learns of success, and finds the destination as it was.
    QCOMPARE(WinRegistry::copyRegistryKey(
                 machine, testKey + QStringLiteral("\\Missing"), machine, testKey + QStringLiteral("\\Copy")),
        0);
    QCOMPARE(WinRegistry::copyRegistryKey(
                 machine, testKey + QStringLiteral("\\Missing"), machine, testKey + QStringLiteral("\\New")),
        0);
    QCOMPARE(log.messages(),
        (QStringList { "Error in WinRegistry::copyRegistryKey. SHCopyKey - Status: 2",
            "Error in WinRegistry::copyRegistryKey. SHCopyKey - Status: 2" }));
    QCOMPARE(store.valueNames(destination), QStringList { QStringLiteral("Kept") });
    const QString created = RegistryStore::localMachineRoot + QLatin1Char('\\') + testKey + QStringLiteral("\\New");
    QVERIFY(store.keyExists(created));
    QVERIFY(store.valueNames(created).isEmpty());
    QVERIFY(
        !store.keyExists(RegistryStore::localMachineRoot + QLatin1Char('\\') + testKey + QStringLiteral("\\Missing")));
}

void tst_WinRegistry::readsTextFlagsAndNumbers_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("numberError");
    QTest::newRow("capital TRUE") << QVariant(QStringLiteral("TRUE")) << QStringLiteral("TRUE") << true << 0
                                  << QStringLiteral("invalid");
    QTest::newRow("one") << QVariant(QStringLiteral("1")) << QStringLiteral("1") << true << 1 << QString();
    QTest::newRow("digits among letters")
        << QVariant(QStringLiteral(" 42abc")) << QStringLiteral(" 42abc") << false << 42 << QString();
    QTest::newRow("negative") << QVariant(QStringLiteral("-7")) << QStringLiteral("-7") << false << -7 << QString();
    QTest::newRow("beyond 32 bits") << QVariant(QStringLiteral("4294967296")) << QStringLiteral("4294967296") << false
                                    << 0 << QStringLiteral("range");
    QTest::newRow("typed number") << QVariant(12) << QStringLiteral("12") << false << 12 << QString();
    QTest::newRow("missing") << QVariant() << QString() << false << 0 << QStringLiteral("invalid");
    QTest::newRow("too long") << QVariant(QString(WinRegistry::maxTextLength + 1, QLatin1Char('7'))) << QString()
                              << false << 0 << QStringLiteral("invalid");
    QTest::newRow("longest") << QVariant(
        QStringLiteral("1") + QString(WinRegistry::maxTextLength - 1, QLatin1Char(' ')))
                             << QStringLiteral("1") + QString(WinRegistry::maxTextLength - 1, QLatin1Char(' ')) << false
                             << 1 << QString();
}

void tst_WinRegistry::readsTextFlagsAndNumbers()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, text);
    QFETCH(bool, flag);
    QFETCH(int, number);
    QFETCH(QString, numberError);
    const WinRegistry::RootKey key = root(RegistryStore::currentUserRoot);
    const QString path = RegistryStore::currentUserRoot + QLatin1Char('\\') + testKey;
    QCOMPARE(RegistryStore().createKey(path), RegistryStore::Success);
    if (stored.isValid())
        QCOMPARE(RegistryStore().setValue(path, QStringLiteral("Value"), stored), RegistryStore::Success);

    QCOMPARE(WinRegistry::registryStringKeyValue(key, testKey, QStringLiteral("Value")), text);
    QCOMPARE(WinRegistry::registryBoolKeyValue(key, testKey, QStringLiteral("Value")), flag);
    if (numberError == QLatin1String("invalid"))
        QVERIFY_EXCEPTION_THROWN(
            WinRegistry::registryIntKeyValue(key, testKey, QStringLiteral("Value")), std::invalid_argument);
    else if (numberError == QLatin1String("range"))
        QVERIFY_EXCEPTION_THROWN(
            WinRegistry::registryIntKeyValue(key, testKey, QStringLiteral("Value")), std::out_of_range);
    else
        QCOMPARE(WinRegistry::registryIntKeyValue(key, testKey, QStringLiteral("Value")), number);
}

void tst_WinRegistry::failsWithoutThrowingOnAnUnknownRoot()
{
    const LogCapture::Attachment log;
    const WinRegistry::RootKey none = WinRegistry::rootKeyFromName(QStringLiteral("HKCU"));
    QVERIFY(!none.isValid());
    QCOMPARE(WinRegistry::writeRegistryKey(none, testKey, QStringLiteral("Name"), QStringLiteral("x")),
        int(RegistryStore::InvalidKey));
    QCOMPARE(WinRegistry::deleteRegistryValue(none, testKey, QStringLiteral("Name")), int(RegistryStore::InvalidKey));
    QCOMPARE(WinRegistry::deleteRegistryKey(none, testKey), int(RegistryStore::InvalidKey));
    QVERIFY(!WinRegistry::doesRegistryKeyExist(none, testKey));
    QCOMPARE(WinRegistry::copyRegistryKey(none, testKey, none, testKey), int(RegistryStore::InvalidKey));
    QCOMPARE(log.messages(),
        (QStringList { "Error in WinRegistry::writeRegistryKey. RegCreateKeyEx - Status: 6",
            "Error in WinRegistry::deleteRegistryValue. RegOpenKeyEx - Status: 6",
            "Error in WinRegistry::deleteRegistryKey. Status: 6",
            "Error in WinRegistry::copyRegistryKey. RegCreateKeyEx - Status: 6" }));
    QVERIFY(!RegistryStore().keyExists(RegistryStore::currentUserRoot + QLatin1Char('\\') + testKey));
}

void tst_WinRegistry::namesTheRoots()
{
    for (const QString& name :
        { RegistryStore::classesRoot, RegistryStore::currentUserRoot, RegistryStore::localMachineRoot }) {
        QVERIFY(WinRegistry::rootKeyFromName(name).isValid());
        QCOMPARE(WinRegistry::rootKeyName(WinRegistry::rootKeyFromName(name)), name);
    }
    QVERIFY(!WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot.toLower()).isValid());
    QCOMPARE(WinRegistry::rootKeyKind(QStringLiteral("HKEY_CLASSES_ROOT")), WinRegistry::ClassesRoot);
    QCOMPARE(WinRegistry::rootKeyKind(QStringLiteral("x HKEY_LOCAL_MACHINE")), WinRegistry::LocalMachine);
    QCOMPARE(WinRegistry::rootKeyKind(QStringLiteral("HKEY_CURRENT_USER")), WinRegistry::CurrentUser);
    QCOMPARE(WinRegistry::rootKeyKind(QStringLiteral("HKCU")), WinRegistry::NoRoot);
    QVERIFY(WinRegistry::isCurrentUserRootKey(WinRegistry::rootKeyFromName(RegistryStore::currentUserRoot)));
    QVERIFY(!WinRegistry::isCurrentUserRootKey(WinRegistry::rootKeyFromName(RegistryStore::localMachineRoot)));
    // Another user's hive is no predefined key.
    const WinRegistry::RootKey other = WinRegistry::currentUserRootOf(QStringLiteral("/home/someone/.config"));
    QVERIFY(WinRegistry::rootKeyName(other).isEmpty());
    QVERIFY(!WinRegistry::isCurrentUserRootKey(other));
}

void tst_WinRegistry::keepsAnotherUsersCurrentUserApart()
{
    QTemporaryDir otherConfig;
    QVERIFY(otherConfig.isValid());
    const WinRegistry::RootKey other = WinRegistry::currentUserRootOf(otherConfig.path());
    const WinRegistry::RootKey own = root(RegistryStore::currentUserRoot);
    QCOMPARE(WinRegistry::writeRegistryKey(other, testKey, QStringLiteral("Name"), QStringLiteral("theirs")), 0);
    QCOMPARE(WinRegistry::registryStringKeyValue(other, testKey, QStringLiteral("Name")), QStringLiteral("theirs"));
    QVERIFY(!WinRegistry::doesRegistryKeyExist(own, testKey));
    QCOMPARE(RegistryStore(otherConfig.path())
                 .value(RegistryStore::currentUserRoot + QLatin1Char('\\') + testKey, QStringLiteral("Name")),
        QVariant(QStringLiteral("theirs")));
    // A copy between two users' own keys finds no common store, and says so.
    QCOMPARE(WinRegistry::copyRegistryKey(other, testKey, own, testKey + QStringLiteral("\\Copy")),
        int(RegistryStore::InvalidKey));
    QVERIFY(!WinRegistry::doesRegistryKeyExist(own, testKey + QStringLiteral("\\Copy\\Name")));
    QVERIFY(
        WinRegistry::registryStringKeyValue(own, testKey + QStringLiteral("\\Copy"), QStringLiteral("Name")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_WinRegistry)
#include "tst_WinRegistry.moc"
