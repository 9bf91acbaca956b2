#include "shared/constants/Constants.h"

#include <QRegularExpression>
#include <QTest>

// A constant read while other static objects are built, as a program's own statics may do.
static const QString mutexSeenAtStart = Constants::appMutexNamePattern;

class tst_Constants : public QObject
{
    Q_OBJECT

private slots:
    void releasedNames_data();
    void releasedNames();
    void suffixIsAppendedWithoutSeparator_data();
    void suffixIsAppendedWithoutSeparator();
    void legacyProductNames();
    void productIdentity();
    void builtBeforeOtherStatics();
};

void tst_Constants::releasedNames_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    QTest::newRow("applicationName") << Constants::applicationName << "ZerkanClient";
    QTest::newRow("appMutexNamePattern") << Constants::appMutexNamePattern << "Global\\ZerkanClient";
    QTest::newRow("setupMutexNamePattern") << Constants::setupMutexNamePattern << "Global\\ZerkanClientSetup";
    QTest::newRow("helperMessageMutexName") << Constants::helperMessageMutexName << "Global\\ZerkanHelperMessageMutex";
    QTest::newRow("clientJsonRpcServerNamePattern")
        << Constants::clientJsonRpcServerNamePattern << "ZerkanClientJSONRPC";
    QTest::newRow("clientServiceName") << Constants::clientServiceName << "ZerkanClientService";
    QTest::newRow("clientServiceJsonRpcServerName")
        << Constants::clientServiceJsonRpcServerName << "ZerkanClientServiceJSONRPC";
    QTest::newRow("clientServiceMutexName") << Constants::clientServiceMutexName << "Global\\ZerkanClientService_MUTEX";
    QTest::newRow("legacyClientRegistryPath")
        << Constants::legacyClientRegistryPath << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClient";
    QTest::newRow("clientExecutableName") << Constants::clientExecutableName << "zkclient";
    QTest::newRow("clientExecutableFileName") << Constants::clientExecutableFileName << "zkclient";
    QTest::newRow("clientServiceExecutableName") << Constants::clientServiceExecutableName << "zkservice";
    QTest::newRow("productDisplayName") << Constants::productDisplayName << "Zerkan Client";
    QTest::newRow("clientServiceDisplayName") << Constants::clientServiceDisplayName << "Zerkan Client Service";
}

void tst_Constants::releasedNames()
{
    if (!Constants::buildSuffix.isEmpty())
        QSKIP("built with a build-variant suffix");
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void tst_Constants::suffixIsAppendedWithoutSeparator_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("after");

    QTest::newRow("applicationName") << Constants::applicationName << "ZerkanClient"
                                     << "";
    QTest::newRow("clientServiceName") << Constants::clientServiceName << "ZerkanClientService"
                                       << "";
    QTest::newRow("clientJsonRpcServerNamePattern")
        << Constants::clientJsonRpcServerNamePattern << "ZerkanClientJSONRPC"
        << "";
    QTest::newRow("clientServiceJsonRpcServerName")
        << Constants::clientServiceJsonRpcServerName << "ZerkanClientServiceJSONRPC"
        << "";
    QTest::newRow("appMutexNamePattern") << Constants::appMutexNamePattern << "Global\\ZerkanClient"
                                         << "";
    QTest::newRow("setupMutexNamePattern") << Constants::setupMutexNamePattern << "Global\\ZerkanClient"
                                           << "Setup";
    QTest::newRow("clientServiceMutexName") << Constants::clientServiceMutexName << "Global\\ZerkanClientService"
                                            << "_MUTEX";
}

void tst_Constants::suffixIsAppendedWithoutSeparator()
{
    QFETCH(QString, actual);
    QFETCH(QString, base);
    QFETCH(QString, after);
    QCOMPARE(actual, base + Constants::buildSuffix + after);
}

void tst_Constants::legacyProductNames()
{
    QCOMPARE(Constants::companyRegistryPathLocalMachine, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\"));
    QCOMPARE(Constants::companyRegistryPathCurrentUser, QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Zerkanhq\\"));
    QCOMPARE(Constants::legacyProductNames,
        QStringList({ "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\ZerkanLogin",
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClientQX2",
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zerkanhq\\RUXClient" }));
}

void tst_Constants::productIdentity()
{
    static const QRegularExpression guid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(guid.match(Constants::productGuid).hasMatch(), qPrintable(Constants::productGuid));

    // Below HKEY_LOCAL_MACHINE, without naming the hive: the id between the braces and nothing more.
    QCOMPARE(Constants::clientUninstallRegistryPath,
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{%1}_is1")
            .arg(Constants::productGuid));

    QCOMPARE(Constants::eventServerUrls.size(), 2);
    for (const QString& url : Constants::eventServerUrls)
        QVERIFY2(url.startsWith(QLatin1String("https://")), qPrintable(url));
}

void tst_Constants::builtBeforeOtherStatics()
{
    QVERIFY(!mutexSeenAtStart.isEmpty());
    QCOMPARE(mutexSeenAtStart, Constants::appMutexNamePattern);
}

QTEST_GUILESS_MAIN(tst_Constants)
#include "tst_Constants.moc"
