// The environments as built with the test values of CMakeLists.txt (origins https://<role>.test).

#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>
#include <memory>

namespace {

using Environment = std::shared_ptr<const EnvironmentSwitchFile>;

// Any name other than the first three gives Production, so a misspelt name does not fail here but
// tests the wrong environment.
Environment environment(const QString& name)
{
    if (name == QLatin1String("Dev"))
        return std::make_shared<DevEnvironmentSwitchFile>();
    if (name == QLatin1String("Integration"))
        return std::make_shared<IntegrationEnvironmentSwitchFile>();
    if (name == QLatin1String("Sandbox"))
        return std::make_shared<SandboxEnvironmentSwitchFile>();
    return std::make_shared<ProductionEnvironmentSwitchFile>();
}

// Most of the data functions build their rows from this list. A new name needs a branch in
// environment() and an entry in the tables below; without one, the lookup in urls_data yields an
// empty list and reading from it by index fails.
const QStringList names
    = { QStringLiteral("Dev"), QStringLiteral("Integration"), QStringLiteral("Sandbox"), QStringLiteral("Production") };

using Getter = std::function<QUrl(const EnvironmentSwitchFile&)>;

// The order matters: the position of a getter here is the position of its expected URL in the
// lists of urls_data. The text names the row and finds the getter again in urls().
const QList<QPair<const char*, Getter>> getters = {
    { "clientServices", &EnvironmentSwitchFile::getClientServicesBaseUrl },
    { "patch", &EnvironmentSwitchFile::getPatchBaseUrl },
    { "website", &EnvironmentSwitchFile::getWebsiteUrl },
    { "homeScreen", &EnvironmentSwitchFile::getHomeScreenContentCdnUrl },
    { "forgottenPassword", &EnvironmentSwitchFile::getForgottenPasswordUrl },
    { "productData", &EnvironmentSwitchFile::getProductDataBaseUrl },
    { "redistributables", &EnvironmentSwitchFile::getRedistributablesListUrl },
};

}

// The test data table stores an Endpoint by its metatype. The declaration has to stand outside any
// namespace and before the first use in addColumn.
Q_DECLARE_METATYPE(EnvironmentSwitchFile::Endpoint)

class tst_EnvironmentSwitchFile : public QObject
{
    Q_OBJECT

private slots:
    void urls_data();
    void urls();
    void endpoints_data();
    void endpoints();
    void endpointOutsideTheEnumerationIsEmpty();
    void dispatchers_data();
    void dispatchers();
    void productionSpreadsOverBothDispatchers();
    void identity_data();
    void identity();
    void pageMap_data();
    void pageMap();
};

// Combines the 4 environments with the 7 getters into 28 rows, so a failure names both, as in "Dev
// patch".
void tst_EnvironmentSwitchFile::urls_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");

    // Each list follows the order of getters. The spellings are expected values and differ on
    // purpose of the comparison: Dev has partnersite_int_product where Integration has
    // partnersite_int:product, and the Production website has no final slash while its forgotten
    // password URL has one. Making them uniform would break the test.
    const QMap<QString, QStringList> table = {
        { QStringLiteral("Dev"),
            { "https://api-dev.test/api/v1/",
                "http://patch-b.test/",
                "https://api-dev.test",
                "https://storage-b.test/rux:content",
                "https://portal.test/forgottenPassword",
                "https://storage-c.test/partnersite_int_product/",
                "https://storage-c.test/partnersite_int:redis/live/list.json" } },
        { QStringLiteral("Integration"),
            { "https://api-integration.test/api/v1/",
                "http://patch-b.test/",
                "https://api-integration.test",
                "https://storage-b.test/rux:content",
                "https://account-integration.test",
                "https://storage-c.test/partnersite_int:product/",
                "https://storage-c.test/partnersite_int:redis/live/list.json" } },
        { QStringLiteral("Sandbox"),
            { "https://api-sandbox.test/api/v1/",
                "https://patch-a.test/",
                "https://api-sandbox.test",
                "https://storage-a.test/rux_content",
                "https://web-sandbox.test",
                "https://storage-a.test/partnersite_sandbox_product/",
                "https://storage-a.test/partnersite_sandbox_redist/sandbox/redist.json" } },
        { QStringLiteral("Production"),
            { "https://api.test:4443/api/v1/",
                "https://patch-a.test/",
                "https://www.test",
                "https://storage-a.test/rux_content",
                "https://www.test/",
                "https://storage-a.test/partnersite_live_product/",
                "https://storage-a.test/partnersite_live_redist/live/redist.json" } },
    };
    for (const QString& name : names) {
        const QStringList expected = table.value(name);
        for (int index = 0; index < getters.size(); ++index)
            QTest::addRow("%s %s", qPrintable(name), getters.at(index).first)
                << name << QString::fromLatin1(getters.at(index).first) << expected.at(index);
    }
}

void tst_EnvironmentSwitchFile::urls()
{
    QFETCH(QString, environment);
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    // The row carries the name of the getter and not the function itself, so it is looked up here.
    for (const auto& getter : getters) {
        if (operation == QLatin1String(getter.first)) {
            // The leading :: is needed because QFETCH has declared a local variable environment
            // that hides the function. The temporary pointer lives until the end of the statement,
            // long enough for the call.
            const QUrl url = getter.second(*::environment(environment));
            // An invalid QUrl prints as empty text, so this check comes first and reports the
            // parse error instead of a bare mismatch.
            QVERIFY2(url.isValid(), qPrintable(url.errorString()));
            QCOMPARE(url.toString(), expected);
            // The line before compares the printed text, this one the parsed URL.
            QCOMPARE(url, QUrl(expected));
        }
    }
}

// Gives 24 rows: five services and ProductData for each of the 4 environments.
void tst_EnvironmentSwitchFile::endpoints_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<EnvironmentSwitchFile::Endpoint>("endpoint");
    QTest::addColumn<QString>("expected");

    const QMap<QString, QString> apiBase = {
        { QStringLiteral("Dev"), QStringLiteral("https://api-dev.test/api/v1/") },
        { QStringLiteral("Integration"), QStringLiteral("https://api-integration.test/api/v1/") },
        { QStringLiteral("Sandbox"), QStringLiteral("https://api-sandbox.test/api/v1/") },
        { QStringLiteral("Production"), QStringLiteral("https://api.test:4443/api/v1/") },
    };
    // ProductData lies on a storage host and not below the API base, so it has a table of its own.
    const QMap<QString, QString> productData = {
        { QStringLiteral("Dev"), QStringLiteral("https://storage-c.test/partnersite_int_product/") },
        { QStringLiteral("Integration"), QStringLiteral("https://storage-c.test/partnersite_int:product/") },
        { QStringLiteral("Sandbox"), QStringLiteral("https://storage-a.test/partnersite_sandbox_product/") },
        { QStringLiteral("Production"), QStringLiteral("https://storage-a.test/partnersite_live_product/") },
    };
    const QList<QPair<EnvironmentSwitchFile::Endpoint, QString>> services = {
        { EnvironmentSwitchFile::Auth, QStringLiteral("auth/") },
        { EnvironmentSwitchFile::GameConfig, QStringLiteral("game/config/") },
        { EnvironmentSwitchFile::PatchingDownload, QStringLiteral("patching/download/") },
        { EnvironmentSwitchFile::User, QStringLiteral("user/") },
        { EnvironmentSwitchFile::News, QStringLiteral("news/") },
    };
    // Supplies the enumerator names for the row labels, such as "Sandbox GameConfig".
    const QMetaEnum endpoints = QMetaEnum::fromType<EnvironmentSwitchFile::Endpoint>();
    for (const QString& name : names) {
        for (const auto& service : services)
            QTest::addRow("%s %s", qPrintable(name), endpoints.valueToKey(service.first))
                << name << service.first << apiBase.value(name) + service.second;
        // Added outside the inner loop, since its URL is complete and takes no service path.
        QTest::addRow("%s ProductData", qPrintable(name))
            << name << EnvironmentSwitchFile::ProductData << productData.value(name);
    }
}

void tst_EnvironmentSwitchFile::endpoints()
{
    QFETCH(QString, environment);
    QFETCH(EnvironmentSwitchFile::Endpoint, endpoint);
    QFETCH(QString, expected);
    // Compared as text, so a doubled or missing slash between base and path shows.
    QCOMPARE(::environment(environment)->getEndpointUrl(endpoint).toString(), expected);
}

void tst_EnvironmentSwitchFile::endpointOutsideTheEnumerationIsEmpty()
{
    for (const QString& name : names) {
        // Casting lets a number without an enumerator reach getEndpointUrl; the answer has to be
        // an empty URL. One value is tried above the enumeration and one below it.
        QVERIFY(::environment(name)->getEndpointUrl(EnvironmentSwitchFile::Endpoint(6)).isEmpty());
        QVERIFY(::environment(name)->getEndpointUrl(EnvironmentSwitchFile::Endpoint(-1)).isEmpty());
    }
}

// Production is left out because its answer varies between two URLs; it has its own test below.
void tst_EnvironmentSwitchFile::dispatchers_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Dev") << "Dev"
                         << "https://events-dev.test:8443";
    QTest::newRow("Integration") << "Integration"
                                 << "https://events-integration.test:8443";
    QTest::newRow("Sandbox") << "Sandbox"
                             << "https://events-sandbox.test:8443";
}

void tst_EnvironmentSwitchFile::dispatchers()
{
    QFETCH(QString, environment);
    QFETCH(QString, expected);
    // Repeated to show that the answer is fixed. An even choice between two URLs would give the
    // expected one 20 times running about once in a million runs (2^20).
    for (int call = 0; call < 20; ++call)
        QCOMPARE(::environment(environment)->getEventDispatcherUrl().toString(), expected);
}

void tst_EnvironmentSwitchFile::productionSpreadsOverBothDispatchers()
{
    // One object is asked throughout, so the spread has to come from the calls and not from
    // creating new objects.
    const ProductionEnvironmentSwitchFile production;
    QMap<QString, int> picks;
    // With 400 calls each URL has to be picked between 101 and 299 times. Fewer calls would narrow
    // the band and make chance failures more likely.
    const int calls = 400;
    for (int call = 0; call < calls; ++call)
        ++picks[production.getEventDispatcherUrl().toString()];
    // QMap returns its keys sorted, so the expected list has to be in ascending order. Equality
    // also shows that both URLs were picked and no third one was.
    QCOMPARE(picks.keys(),
        QStringList({ QStringLiteral("https://events-1.test"), QStringLiteral("https://events-2.test") }));
    // Far from either end; a fair coin leaves this band once in more than 10^12 runs.
    for (const int count : picks)
        QVERIFY2(count > calls / 4 && count < calls * 3 / 4, qPrintable(QString::number(count)));
}

// The server column is the numeric value of the enumerator that has the same name as the
// environment. The support id is shared by the first three environments and differs for
// Production.
void tst_EnvironmentSwitchFile::identity_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<int>("server");
    QTest::addColumn<QString>("supportClientId");
    QTest::addColumn<bool>("selectable");
    QTest::newRow("Dev") << "Dev" << 0 << "bbbbbbbb-0000-4000-8000-00000000000b" << true;
    QTest::newRow("Integration") << "Integration" << 1 << "bbbbbbbb-0000-4000-8000-00000000000b" << true;
    QTest::newRow("Sandbox") << "Sandbox" << 2 << "bbbbbbbb-0000-4000-8000-00000000000b" << true;
    QTest::newRow("Production") << "Production" << 3 << "aaaaaaaa-0000-4000-8000-00000000000a" << false;
}

void tst_EnvironmentSwitchFile::identity()
{
    QFETCH(QString, environment);
    QFETCH(int, server);
    QFETCH(QString, supportClientId);
    QFETCH(bool, selectable);
    const Environment subject = ::environment(environment);
    QCOMPARE(subject->getName(), environment);
    QCOMPARE(int(subject->getServer()), server);
    // Ties the number to the name: 1 has to be the enumerator called Integration, so reordering
    // the enumeration fails here.
    QCOMPARE(QString::fromLatin1(QMetaEnum::fromType<EnvironmentSwitchFile::Server>().valueToKey(server)), environment);
    QCOMPARE(subject->getSupportClientId(), supportClientId);
    // A digest of 40 lower-case hexadecimal characters for the three a file selects, none for the default.
    const QByteArray digest = subject->getExpectedHash();
    // The comparison works both ways: a missing digest fails for a selectable environment, and a
    // present one fails for Production.
    QCOMPARE(!digest.isEmpty(), selectable);
    // The pattern is anchored at both ends, so a longer digest or upper-case digits do not match.
    // It would also refuse the empty digest of Production, hence the condition.
    if (selectable)
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QString::fromLatin1(digest)).hasMatch());
}

void tst_EnvironmentSwitchFile::pageMap_data()
{
    QTest::addColumn<QString>("environment");
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void tst_EnvironmentSwitchFile::pageMap()
{
    QFETCH(QString, environment);
    const Environment subject = ::environment(environment);
    const QVariantMap map = subject->toVariantMap();
    // The keys come back in alphabetical order, and the whole list is compared, so an added,
    // renamed or dropped key fails. A new key has to be inserted here at its sorted place.
    QCOMPARE(map.keys(),
        QStringList({ QStringLiteral("clientServicesBaseUrl"),
            QStringLiteral("eventDispatcherUrl"),
            QStringLiteral("forgottenPasswordUrl"),
            QStringLiteral("homeScreenContentCdnUrl"),
            QStringLiteral("name"),
            QStringLiteral("supportClientId") }));
    QCOMPARE(map.value(QStringLiteral("name")).toString(), environment);
    // Compared with the getters of the same object; the URLs themselves are checked in urls().
    QCOMPARE(map.value(QStringLiteral("clientServicesBaseUrl")).toUrl(), subject->getClientServicesBaseUrl());
    QCOMPARE(map.value(QStringLiteral("homeScreenContentCdnUrl")).toUrl(), subject->getHomeScreenContentCdnUrl());
    QCOMPARE(map.value(QStringLiteral("forgottenPasswordUrl")).toUrl(), subject->getForgottenPasswordUrl());
    QCOMPARE(map.value(QStringLiteral("supportClientId")).toString(), subject->getSupportClientId());
    // The dispatcher is not compared with its getter, because in Production two calls can give
    // different URLs. The type is checked by itself, since toUrl would also convert a plain
    // string.
    QCOMPARE(map.value(QStringLiteral("eventDispatcherUrl")).userType(), int(QMetaType::QUrl));
    QVERIFY(QStringList({ QStringLiteral("events-dev.test"),
                            QStringLiteral("events-integration.test"),
                            QStringLiteral("events-sandbox.test"),
                            QStringLiteral("events-1.test"),
                            QStringLiteral("events-2.test") })
                .contains(map.value(QStringLiteral("eventDispatcherUrl")).toUrl().host()));
}

QTEST_GUILESS_MAIN(tst_EnvironmentSwitchFile)
#include "tst_EnvironmentSwitchFile.moc"
