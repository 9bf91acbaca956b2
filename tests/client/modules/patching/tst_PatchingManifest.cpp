/*
 * Feeds small JSON manifests to the two readers of PatchingManifest, one for installations and one
 * for updates, and compares the result with entries written out as single lines. Tables supply the
 * JSON, the choice of reader and the expected build id and entries. Further tests cover refused
 * build ids, the two size sums, the compact JSON of one entry, and a manifest that is written and
 * read back. The tests share no state, so they can run in any order or alone.
 */
#include "client/modules/patching/PatchingManifest.h"

#include "client/modules/online/platform/PlatformException.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Text that does not parse, or whose top level is no object, gives an empty object. To the readers
// that is a manifest without a build id, not a parse error.
QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// An entry as one line: file, operation, size, result size and the directory and user-configuration marks.
QString describe(const PatchEntry& entry)
{
    // Each arg call fills the lowest marker left, so a file name holding text such as %2 would
    // swallow a later value. The names used here contain no percent sign.
    return QStringLiteral("%1 op%2 size%3 result%4%5%6")
        .arg(entry.filename)
        .arg(entry.operation)
        .arg(entry.size)
        .arg(entry.resultSize)
        .arg(entry.isDirectory ? QStringLiteral(" dir") : QString())
        .arg(entry.isUserConfig ? QStringLiteral(" user") : QString());
}

}

// Qt Test runs the private slots; one ending in _data fills the table for the slot without that
// ending, which then runs once per row.
class tst_PatchingManifest : public QObject
{
    Q_OBJECT

private slots:
    void readsManifests_data();
    void readsManifests();
    void refusesBuildIds_data();
    void refusesBuildIds();
    void sizes();
    void compactForm();
    void installationManifestReadsBack();
};

void tst_PatchingManifest::readsManifests_data()
{
    // The values of a row are streamed in the order of these columns, and their types must match
    // exactly; QFETCH later finds them by name.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("buildId");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("no entries") << QByteArray(R"({"build": 7})") << false << 7 << QStringList();
    // An object in place of the list counts as no list: the build id is still read and the
    // manifest is simply empty.
    QTest::newRow("entries that are no list")
        << QByteArray(R"({"build": 7, "entries": {}})") << false << 7 << QStringList();
    // Status letters are case-sensitive. U gives operation 3 and D gives 2, while u and the
    // unknown X fall back to 0, as a missing status does.
    QTest::newRow("statuses") << QByteArray(R"({"build": 7, "entries": [{"file": "a", "status": "U"},
        {"file": "b", "status": "D"}, {"file": "c", "status": "u"}, {"file": "d", "status": "X"}]})")
                              << false << 7
                              << QStringList { "a op3 size0 result-1",
                                     "b op2 size0 result-1",
                                     "c op0 size0 result-1",
                                     "d op0 size0 result-1" };
    // The flags are bits: 2 marks a directory and 4 a user configuration, so 6 sets both, while 9
    // is 8 + 1 and sets neither. A directory without a status gets operation 1, but the status D
    // wins over that and gives 2.
    QTest::newRow("flags") << QByteArray(R"({"build": 7, "entries": [{"file": "a", "flags": 6},
        {"file": "b", "flags": 2, "status": "D"}, {"file": "c", "flags": 9}]})")
                           << false << 7
                           << QStringList {
                                  "a op1 size0 result-1 dir user", "b op2 size0 result-1 dir", "c op0 size0 result-1"
                              };
    // The third entry differs from the first only in its result size and is dropped, so that size
    // takes no part in the comparison and the 9 is lost. The last has another hash and stays,
    // though its line looks the same.
    QTest::newRow("repeats dropped, first kept")
        << QByteArray(R"({"build": 7, "entries": [
        {"file": "a", "sha1": "1", "size": 5, "status": "U"}, {"file": "b"},
        {"file": "a", "sha1": "1", "size": 5, "status": "U", "resultSize": 9},
        {"file": "a", "sha1": "2", "size": 5, "status": "U"}]})")
        << false << 7 << QStringList { "a op3 size5 result-1", "b op0 size0 result-1", "a op3 size5 result-1" };
    // The same flag has opposite effects in the two readers: an installation keeps the entry and
    // marks it, an update leaves it out.
    QTest::newRow("user configuration in an installation")
        << QByteArray(R"({"build": 7, "entries": [{"file": "u.cfg", "flags": 4}]})") << false << 7
        << QStringList { "u.cfg op0 size0 result-1 user" };
    QTest::newRow("user configuration in an update")
        << QByteArray(R"({"newBuild": 8, "entries": [{"file": "u.cfg", "flags": 4}, {"file": "b"}]})") << true << 8
        << QStringList { "b op0 size0 result-1" };
    // 3000000000 exceeds 2147483647, the largest signed 32-bit number. The 1.5 is not cut to 1 but
    // counts as no size at all.
    QTest::newRow("sizes beyond 32 bits")
        << QByteArray(R"({"build": 7, "entries": [
        {"file": "big", "size": 3000000000, "resultSize": 3000000000}, {"file": "half", "size": 1.5}]})")
        << false << 7 << QStringList { "big op0 size3000000000 result3000000000", "half op0 size0 result-1" };
    // Read as anything but a 64-bit number, 2^32 + 10 would wrap to 10.
    QTest::newRow("sizes beyond 2^32") << QByteArray(R"({"build": 7, "entries": [
        {"file": "huge", "size": 4294967306, "resultSize": 4294967306, "status": "U"}, {"file": "negative",
        "size": -4294967306}]})") << false
                                       << 7
                                       << QStringList { "huge op3 size4294967306 result4294967306",
                                              "negative op0 size0 result-1" };
    // An unusable size becomes 0, an unusable result size becomes -1, which is also the value for
    // a missing one.
    QTest::newRow("negative and fractional sizes") << QByteArray(R"({"build": 7, "entries": [
        {"file": "a", "size": -1, "resultSize": -5, "status": "U"}, {"file": "b", "size": 2.5, "resultSize": 3.5,
        "status": "U"}]})") << false << 7 << QStringList { "a op3 size0 result-1", "b op3 size0 result-1" };
    // Beyond 2^53 a JSON number no longer tells every whole number apart.
    QTest::newRow("sizes beyond exact numbers")
        << QByteArray(R"({"build": 7, "entries": [{"file": "a", "size": 9007199254740992, "resultSize": 1e300}]})")
        << false << 7 << QStringList { "a op0 size9007199254740992 result-1" };
    // 2147483647 is 2^31 - 1, the edge just below the sizes of the rows above.
    QTest::newRow("largest 32-bit sizes")
        << QByteArray(R"({"build": 7, "entries": [{"file": "max", "size": 2147483647, "resultSize": 2147483647}]})")
        << false << 7 << QStringList { "max op0 size2147483647 result2147483647" };
    // JSON has a single number type, so 7.0 is the whole number 7; 7.5 is refused in
    // refusesBuildIds.
    QTest::newRow("whole build id written as a fraction") << QByteArray(R"({"build": 7.0, "entries": [{"file": "a"}]})")
                                                          << false << 7 << QStringList { "a op0 size0 result-1" };
    // Text is not converted to a number: "10" leaves the size at 0 and "2" does not mark a
    // directory.
    QTest::newRow("sizes and flags of the wrong type")
        << QByteArray(R"({"build": 7, "entries": [{"file": "a", "size": "10", "flags": "2", "resultSize": null}]})")
        << false << 7 << QStringList { "a op0 size0 result-1" };
    // An entry left out for its flag is not remembered as seen, so the second u.cfg, which lacks
    // the flag, is no repeat and stays.
    QTest::newRow("repeat of a dropped user configuration")
        << QByteArray(R"({"newBuild": 8, "entries": [{"file": "u.cfg", "flags": 4}, {"file": "u.cfg"}]})") << true << 8
        << QStringList { "u.cfg op0 size0 result-1" };
    // The 5 reads like an empty object and is not skipped. The entry has no file name, hence the
    // line that begins with a blank.
    QTest::newRow("element that is no object")
        << QByteArray(R"({"build": 7, "entries": [5]})") << false << 7 << QStringList { " op0 size0 result-1" };
}

void tst_PatchingManifest::readsManifests()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, update);
    QFETCH(int, buildId);
    QFETCH(QStringList, entries);

    const PatchingManifest manifest = update ? PatchingManifest::fromUpdateManifestJson(objectOf(json))
                                             : PatchingManifest::fromInstallationManifestJson(objectOf(json));
    QCOMPARE(manifest.buildId, buildId);
    // Comparing whole lists checks the number and the order of the entries too.
    QStringList seen;
    for (const PatchEntry& entry : manifest.entries)
        seen << describe(entry);
    QCOMPARE(seen, entries);
}

// Each row must make its reader throw. The readers look for different keys, so a good id under the
// other reader's key counts as missing.
void tst_PatchingManifest::refusesBuildIds_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("update");

    // The list holds a usable entry, so the build id alone is the cause of the refusal.
    QTest::newRow("zero") << QByteArray(R"({"build": 0, "entries": [{"file": "a"}]})") << false;
    QTest::newRow("missing") << QByteArray(R"({"entries": []})") << false;
    QTest::newRow("update key in an installation") << QByteArray(R"({"newBuild": 7})") << false;
    QTest::newRow("installation key in an update") << QByteArray(R"({"build": 7})") << true;
    QTest::newRow("text") << QByteArray(R"({"build": "7"})") << false;
    QTest::newRow("fraction") << QByteArray(R"({"build": 7.5})") << false;
    // 4294967303 is 2^32 + 7; cut to 32 bits it would pass as build 7.
    QTest::newRow("beyond 32 bits") << QByteArray(R"({"build": 4294967303})") << false;
    QTest::newRow("text in an update") << QByteArray(R"({"newBuild": "8"})") << true;
    QTest::newRow("fraction in an update") << QByteArray(R"({"newBuild": 8.25})") << true;
    QTest::newRow("null") << QByteArray(R"({"build": null})") << false;
}

void tst_PatchingManifest::refusesBuildIds()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, update);

    try {
        // The manifest itself is of no interest; a reader that returns one leads straight to the
        // QFAIL.
        update ? PatchingManifest::fromUpdateManifestJson(objectOf(json))
               : PatchingManifest::fromInstallationManifestJson(objectOf(json));
        QFAIL("no exception");
    } catch (const Exceptions::Platform::InvalidBuildId& error) {
        // Missing, textual, fractional and oversized ids share this message with a real 0.
        QCOMPARE(error.message(), QStringLiteral("Build Id is 0"));
    }
}

// The download size adds the size of each entry, 10 + 4 + 2. The total takes the result size for
// entries with status U and the plain size for the others.
void tst_PatchingManifest::sizes()
{
    const PatchingManifest manifest = PatchingManifest::fromUpdateManifestJson(objectOf(R"({"newBuild": 3,
        "entries": [{"file": "a", "size": 10}, {"file": "b", "size": 4, "status": "U", "resultSize": 100},
        {"file": "c", "size": 2, "status": "U"}]})"));
    QCOMPARE(manifest.downloadSize(), qint64(16));
    // The update without a result size counts -1.
    QCOMPARE(manifest.totalSize(), qint64(10 + 100 - 1));
}

void tst_PatchingManifest::compactForm()
{
    // The text is compared exactly, so keys must be sorted and free of blanks between them. A
    // default entry still writes all of these keys; the result size is not among them.
    QCOMPARE(PatchEntry().toJson(),
        QStringLiteral(R"({"filename":"","isDirectory":false,"isInstallationScript":false,"isUserConfig":false,)"
                       R"("operation":0,"resultSha1":"","resultUrl":"","sha1":"","size":0,"url":""})"));
    // The path comes out under url, with %20 decoded to a blank.
    const PatchEntry entry = PatchEntry::fromJson(objectOf(R"({"file": "a b", "path": "files/a%20b", "status": "U"})"));
    QCOMPARE(entry.toJson(),
        QStringLiteral(R"({"filename":"a b","isDirectory":false,"isInstallationScript":false,"isUserConfig":false,)"
                       R"("operation":3,"resultSha1":"","resultUrl":"","sha1":"","size":0,"url":"files/a b"})"));
}

// What toInstallationManifestJson writes, fromInstallationManifestJson reads as the same build and entries.
void tst_PatchingManifest::installationManifestReadsBack()
{
    // The four entries cover a directory, a name with a blank and an escaped path, a user
    // configuration and an entry with nothing but a name.
    const PatchingManifest written = PatchingManifest::fromInstallationManifestJson(objectOf(R"({"build": 12,
        "entries": [{"file": "maps", "flags": 2}, {"file": "maps/a b.map", "size": 7, "sha1": "ab12",
        "path": "12/maps/a%20b.map"}, {"file": "config.ini", "flags": 4}, {"file": "empty"}]})"));
    const PatchingManifest read = PatchingManifest::fromInstallationManifestJson(written.toInstallationManifestJson());
    QCOMPARE(read.buildId, 12);
    QStringList expected;
    QStringList described;
    // The hash and the address are appended because describe leaves them out.
    for (const PatchEntry& entry : written.entries)
        expected << describe(entry) + ' ' + entry.sha1 + ' ' + entry.url.toString();
    for (const PatchEntry& entry : read.entries)
        described << describe(entry) + ' ' + entry.sha1 + ' ' + entry.url.toString();
    QCOMPARE(described, expected);
    // Two empty lists would also compare equal, so the number of entries is checked on its own.
    QCOMPARE(described.size(), 4);
}

// Needs no display, as only a core application is created. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_PatchingManifest)
#include "tst_PatchingManifest.moc"
