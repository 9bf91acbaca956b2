/*
 * Checks how a JSON object of installers becomes a list of entries, how an entry picks its URL and
 * hash by architecture, and that the list can be carried in a QVariant. Parsing is lenient: a
 * malformed member still gives an entry under its name, with empty fields and no admin rights. To
 * compare entries, the tests turn each into one line of text. Asking for an unknown architecture
 * gives empty results and logged errors.
 */
#include "client/modules/online/platform/InstallersData.h"

#include "tests/common/LogCapture.h"

#include <QJsonDocument>
#include <QTest>

using Platform::InstallerData;
using Platform::InstallersData;

namespace {

// An entry as one line: name | x86 URL | x86 hash | x64 URL | x64 hash | parameters | admin.
QString describe(const InstallerData& entry)
{
    // Empty fields keep their place between the bars, so a value that lands in the wrong field
    // changes the line. An entry with only a name reads "zlib |  |  |  |  |  | user".
    return QStringList { entry.name,
        entry.x86DownloadUrl.toString(),
        entry.x86DownloadHash,
        entry.x64DownloadUrl.toString(),
        entry.x64DownloadHash,
        entry.startParameters,
        entry.isAdminPrivilegeRequired ? QStringLiteral("admin") : QStringLiteral("user") }
        .join(QStringLiteral(" | "));
}

}

class tst_InstallersData : public QObject
{
    Q_OBJECT

private slots:
    void parsesTheList_data();
    void parsesTheList();
    void architectures_data();
    void architectures();
    void travelsInAVariant();
};

void tst_InstallersData::parsesTheList_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("empty") << QByteArray("{}") << QStringList();
    QTest::newRow("every field")
        << QByteArray(R"({"vcredist": {"x86_download_url": "https://cdn.test/vc_x86.exe", "x86_download_hash": "aa",
            "x64_download_url": "https://cdn.test/vc_x64.exe", "x64_download_hash": "bb",
            "start_params": "/quiet /norestart", "is_admin_privilege_required": true, "other": 1}})")
        << QStringList { "vcredist | https://cdn.test/vc_x86.exe | aa | https://cdn.test/vc_x64.exe | bb | "
                         "/quiet /norestart | admin" };
    // QJsonObject keeps its keys sorted, so the order written in the text is lost and the entries
    // follow their names.
    QTest::newRow("names in descending order come out ascending")
        << QByteArray(R"({"zlib": {}, "physx": {}, "directx": {}})")
        << QStringList { "directx |  |  |  |  |  | user", "physx |  |  |  |  |  | user", "zlib |  |  |  |  |  | user" };
    // The value 5 is no object, so there are no fields to read, but the entry is kept rather than
    // dropped.
    QTest::newRow("a member that is a number")
        << QByteArray(R"({"broken": 5})") << QStringList { "broken |  |  |  |  |  | user" };
    QTest::newRow("a member that is a list")
        << QByteArray(R"({"broken": [{"start_params": "/q"}]})") << QStringList { "broken |  |  |  |  |  | user" };
    // Only a JSON true asks for admin rights. The text "true" and, in the next row, the number 1
    // are not converted.
    QTest::newRow("admin flag as a text")
        << QByteArray(R"({"a": {"is_admin_privilege_required": "true"}})") << QStringList { "a |  |  |  |  |  | user" };
    QTest::newRow("admin flag as a number")
        << QByteArray(R"({"a": {"is_admin_privilege_required": 1}})") << QStringList { "a |  |  |  |  |  | user" };
    QTest::newRow("admin flag false") << QByteArray(R"({"a": {"is_admin_privilege_required": false}})")
                                      << QStringList { "a |  |  |  |  |  | user" };
    // Values of the wrong type are not converted to text either: 5 does not become the URL "5".
    QTest::newRow("fields of other types")
        << QByteArray(R"({"a": {"x86_download_url": 5, "x86_download_hash": true, "x64_download_url": {},
            "x64_download_hash": [], "start_params": null}})")
        << QStringList { "a |  |  |  |  |  | user" };
    // The blank in the file name is tolerated. Strict parsing would reject the URL and leave the
    // field empty.
    QTest::newRow("URL read leniently") << QByteArray(R"({"a": {"x64_download_url": "https://cdn.test/a b.exe"}})")
                                        << QStringList { "a |  |  | https://cdn.test/a b.exe |  |  | user" };
}

void tst_InstallersData::parsesTheList()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, entries);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(list, &error);
    // A typing error in a row would otherwise give an empty object and look like a list without
    // installers.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const InstallersData data(document.object());
    QStringList seen;
    for (const InstallerData& entry : data.installers())
        seen << describe(entry);
    QCOMPARE(seen, entries);
}

void tst_InstallersData::architectures_data()
{
    QTest::addColumn<int>("architecture");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QStringList>("logged");

    // The architecture is a plain number: 1 selects the x86 pair and 2 the x64 pair, and neither
    // logs anything.
    QTest::newRow("x86") << 1 << "https://cdn.test/x86.exe"
                         << "h86" << QStringList();
    QTest::newRow("x64") << 2 << "https://cdn.test/x64.exe"
                         << "h64" << QStringList();
    // The values 0 and 3 lie just outside the known ones. URL and hash are looked up separately,
    // so each logs its own error.
    QTest::newRow("none") << 0 << ""
                          << ""
                          << QStringList { "ERROR Could not find url for architecture 0",
                                 "ERROR Could not find hash for architecture 0" };
    QTest::newRow("three") << 3 << ""
                           << ""
                           << QStringList { "ERROR Could not find url for architecture 3",
                                  "ERROR Could not find hash for architecture 3" };
}

void tst_InstallersData::architectures()
{
    QFETCH(int, architecture);
    QFETCH(QString, url);
    QFETCH(QString, hash);
    QFETCH(QStringList, logged);

    const QJsonObject list { { "runtime",
        QJsonObject { { "x86_download_url", "https://cdn.test/x86.exe" },
            { "x86_download_hash", "h86" },
            { "x64_download_url", "https://cdn.test/x64.exe" },
            { "x64_download_hash", "h64" } } } };
    // If parsing gave no entry, value(0) returns a default one, and the test fails in the
    // comparisons below instead of reading past the end.
    const InstallerData entry = InstallersData(list).installers().value(0);
    // Attached after parsing, so that only the two lookups below can add lines. They have to stay
    // in this order, since the URL error is expected first.
    const LogCapture::Attachment capture(log4cxx::Level::getTrace());
    QCOMPARE(entry.getDownloadUrl(architecture), QUrl(url));
    QCOMPARE(entry.getDownloadHash(architecture), hash);
    QCOMPARE(capture.linesWithLevel(), logged);
}

void tst_InstallersData::travelsInAVariant()
{
    const QVariant value = QVariant::fromValue(InstallersData(QJsonObject { { "a", QJsonObject() } }));
    // The registered type name includes the namespace, which matters wherever the type is looked
    // up by its name.
    QCOMPARE(QMetaType::typeName(value.userType()), "Platform::InstallersData");
    // Reading the entry back shows that the content, and not just the type, survives the trip.
    QCOMPARE(value.value<InstallersData>().installers().value(0).name, QStringLiteral("a"));
}

QTEST_GUILESS_MAIN(tst_InstallersData)
#include "tst_InstallersData.moc"
