/*
 * Feeds version records to the update decision and checks what comes out: whether the client
 * program, the web UI package or nothing is to be updated, whether it is mandatory, and which file
 * with which hash is taken. The main table builds a record from the row's versions and passes it
 * to analyzeClientVersionInfo() with the installed versions. The smaller tables cover the checks
 * around it: whether a record offers a version at all, whether a text is a version, how hash and
 * size are read, and whether the result can be applied. No network or disk is used, the URLs are
 * just compared.
 */
#include "client/modules/update/UpdateDecision.h"

#include <QTest>

using Update::UpdateInfo;

namespace {

const QString fullUrl = QStringLiteral("https://updates.example/full.bin");
const QString patchUrl = QStringLiteral("https://updates.example/patch.bin");
const QString packageUrl = QStringLiteral("https://updates.example/frontend.pak");
// Each hash is 128 hexadecimal digits, the length of a SHA-512 in hex. Each file has a digit of
// its own, so a hash taken from the wrong entry shows up.
const QByteArray fullHash = QByteArray(128, 'f');
const QByteArray patchHash = QByteArray(128, 'a');
const QByteArray packageHash = QByteArray(128, 'c');

// A version record with the values given; an empty value leaves its key out.
QVariantMap versionInfo(const QString& offered,
    const QString& minimumForDelayed,
    const QString& patchMinimum,
    const QString& packageOffered,
    const QString& packageMinimumForDelayed)
{
    // URL and hash of the patch are present in every record made here. Whether the patch is chosen
    // depends on the versions alone.
    QVariantMap patch { { "url", patchUrl }, { "hash", patchHash } };
    if (!patchMinimum.isEmpty())
        patch.insert("minVersion", patchMinimum);
    QVariantMap package { { "url", packageUrl }, { "hash", packageHash } };
    if (!packageOffered.isEmpty())
        package.insert("version", packageOffered);
    if (!packageMinimumForDelayed.isEmpty())
        package.insert("minVersionForDelayedUpdate", packageMinimumForDelayed);
    // The client's version and its minimum lie at the top level of the record, the package's
    // inside its own entry and under a differently spelled key.
    QVariantMap info { { "patch", patch },
        { "full", QVariantMap { { "url", fullUrl }, { "hash", fullHash } } },
        { "frontend", package } };
    if (!offered.isEmpty())
        info.insert("version", offered);
    if (!minimumForDelayed.isEmpty())
        info.insert("minimumVersionForDelayedUpdate", minimumForDelayed);
    return info;
}

}

class tst_UpdateDecision : public QObject
{
    Q_OBJECT
private slots:
    void decides_data();
    void decides();
    void takesOnlyARecordThatOffersAVersion_data();
    void takesOnlyARecordThatOffersAVersion();
    void appliesOnlyAFileItCanFetchAndCheck_data();
    void appliesOnlyAFileItCanFetchAndCheck();
    void takesTheFilesHashAndSize_data();
    void takesTheFilesHashAndSize();
    void knowsAVersionText_data();
    void knowsAVersionText();
};

void tst_UpdateDecision::decides_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("minimumForDelayed");
    QTest::addColumn<QString>("patchMinimum");
    QTest::addColumn<QString>("packageStored");
    QTest::addColumn<QString>("packageOffered");
    QTest::addColumn<QString>("packageMinimumForDelayed");
    // 0 is nothing, 1 the client program and 2 the web UI package, as the expected URLs of the
    // rows show.
    QTest::addColumn<int>("kind");
    // Rows with nothing to update expect 1 here as well, together with kind 0. The value says
    // something about urgency only when the kind is not 0.
    QTest::addColumn<int>("mandatory");
    QTest::addColumn<int>("isPatch");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("version");

    // Equal versions settle it before any minimum is looked at.
    QTest::newRow("same version, same package: nothing") << "2.0.37"
                                                         << "2.0.37"
                                                         << "2.0.20"
                                                         << "2.0.35"
                                                         << "5.1"
                                                         << "5.1"
                                                         << "" << 0 << 1 << 0 << ""
                                                         << "";
    // Missing parts count as 0, for the client and for the package: 5.1 and 5.1.0 are the same
    // too. A comparison as text would find an update here.
    QTest::newRow("2.0 equals 2.0.0") << "2.0"
                                      << "2.0.0"
                                      << ""
                                      << ""
                                      << "5.1"
                                      << "5.1.0"
                                      << "" << 0 << 1 << 0 << ""
                                      << "";
    // Going back from 2.0.38 to 2.0.37. With no patch minimum an upgrade would get the patch, but
    // a patch leads forward, so the full program is taken. It is mandatory although 2.0.38 is
    // above the minimum of 2.0.20.
    QTest::newRow("offer below the installed: mandatory, full, even with a patch")
        << "2.0.38"
        << "2.0.37"
        << "2.0.20"
        << ""
        << "5.1"
        << "5.1"
        << "" << 1 << 1 << 0 << fullUrl << "2.0.37";
    // Two limits apply independently: 2.0.30 is not below 2.0.20, so the update may wait, but it
    // is below 2.0.35, so the patch does not fit and the full program is needed.
    QTest::newRow("below the patch's minimum: delayed, full") << "2.0.30"
                                                              << "2.0.37"
                                                              << "2.0.20"
                                                              << "2.0.35"
                                                              << "5.1"
                                                              << "5.1"
                                                              << "" << 1 << 0 << 0 << fullUrl << "2.0.37";
    // The patch's minimum is inclusive: 2.0.30 installed with 2.0.30 required takes the patch.
    QTest::newRow("at the patch's minimum: delayed, patch") << "2.0.30"
                                                            << "2.0.37"
                                                            << "2.0.20"
                                                            << "2.0.30"
                                                            << "5.1"
                                                            << "5.1"
                                                            << "" << 1 << 0 << 1 << patchUrl << "2.0.37";
    // The reverse of the row before the last: 2.0.10 is below 2.0.20, so the update cannot wait,
    // yet it is above 2.0.0, so the patch still fits.
    QTest::newRow("below the minimum for a delayed update: mandatory") << "2.0.10"
                                                                       << "2.0.37"
                                                                       << "2.0.20"
                                                                       << "2.0.0"
                                                                       << "5.1"
                                                                       << "5.1"
                                                                       << "" << 1 << 1 << 1 << patchUrl << "2.0.37";
    // An absent minimum sets no limit. Even 1.0 gets the patch, and without a minimum for delayed
    // updates it may wait.
    QTest::newRow("no patch minimum: the patch for every upgrade") << "1.0"
                                                                   << "2.0.37"
                                                                   << ""
                                                                   << ""
                                                                   << "5.1"
                                                                   << "5.1"
                                                                   << "" << 1 << 0 << 1 << patchUrl << "2.0.37";
    // 0.0.0 is an ordinary low version here: it lies below 2.0.20, which makes the update
    // mandatory, and below 2.0.35, which rules the patch out.
    QTest::newRow("never installed (0.0.0): mandatory when a minimum is above 0")
        << "0.0.0"
        << "2.0.37"
        << "2.0.20"
        << "2.0.35"
        << "5.1"
        << "5.1"
        << "" << 1 << 1 << 0 << fullUrl << "2.0.37";
    // Alone, the package would be a mandatory update, as 5.1 is below its minimum of 9.0. The
    // client's update comes first and the result carries nothing of the package, not even its
    // urgency.
    QTest::newRow("client and package offered: only the client") << "2.0.30"
                                                                 << "2.0.37"
                                                                 << ""
                                                                 << ""
                                                                 << "5.1"
                                                                 << "6.0"
                                                                 << "9.0" << 1 << 0 << 1 << patchUrl << "2.0.37";
    // The client is up to date at 2.0.37, so the package gets its turn. 5.1 is at or above the
    // minimum of 5.0, hence it can wait.
    QTest::newRow("package newer: delayed") << "2.0.37"
                                            << "2.0.37"
                                            << ""
                                            << ""
                                            << "5.1"
                                            << "5.2"
                                            << "5.0" << 2 << 0 << 0 << packageUrl << "5.2";
    // The minimum may equal the version offered: 5.1 is below 5.2, so everyone without the new
    // package has to take it.
    QTest::newRow("package below its minimum: mandatory") << "2.0.37"
                                                          << "2.0.37"
                                                          << ""
                                                          << ""
                                                          << "5.1"
                                                          << "5.2"
                                                          << "5.2" << 2 << 1 << 0 << packageUrl << "5.2";
    // Going back is mandatory for the package just as for the client, without a minimum being set.
    QTest::newRow("package offered below the stored: mandatory") << "2.0.37"
                                                                 << "2.0.37"
                                                                 << ""
                                                                 << ""
                                                                 << "5.3"
                                                                 << "5.2"
                                                                 << "" << 2 << 1 << 0 << packageUrl << "5.2";
    // Not a version: it would compare as 0 and set the client back.
    QTest::newRow("offered client version is no version: nothing, the package neither") << "2.0.37"
                                                                                        << "latest!"
                                                                                        << ""
                                                                                        << ""
                                                                                        << "5.1"
                                                                                        << "5.2"
                                                                                        << "" << 0 << 1 << 0 << ""
                                                                                        << "";
    // The client versions are equal, so the package is looked at, and its text is refused. Read as
    // a number it would rank below the stored 5.1 and force a step back.
    QTest::newRow("offered package version is no version: nothing") << "2.0.37"
                                                                    << "2.0.37"
                                                                    << ""
                                                                    << ""
                                                                    << "5.1"
                                                                    << "5.x!"
                                                                    << "" << 0 << 1 << 0 << ""
                                                                    << "";
    // An empty stored version ranks below 1.0, like a client that was never installed. The package
    // is therefore both newer and mandatory.
    QTest::newRow("package version never stored: mandatory above a minimum")
        << "2.0.37"
        << "2.0.37"
        << ""
        << ""
        << ""
        << "5.2"
        << "1.0" << 2 << 1 << 0 << packageUrl << "5.2";
}

void tst_UpdateDecision::decides()
{
    QFETCH(QString, installed);
    QFETCH(QString, offered);
    QFETCH(QString, minimumForDelayed);
    QFETCH(QString, patchMinimum);
    QFETCH(QString, packageStored);
    QFETCH(QString, packageOffered);
    QFETCH(QString, packageMinimumForDelayed);
    QFETCH(int, kind);
    QFETCH(int, mandatory);
    QFETCH(int, isPatch);
    QFETCH(QString, url);
    QFETCH(QString, version);

    // The installed version and the stored package version are arguments of their own. The record
    // describes nothing but the offer.
    const UpdateInfo info = Update::analyzeClientVersionInfo(
        versionInfo(offered, minimumForDelayed, patchMinimum, packageOffered, packageMinimumForDelayed),
        installed,
        packageStored);
    QCOMPARE(info.kind, kind);
    QCOMPARE(info.mandatory, mandatory);
    QCOMPARE(info.isPatch, isPatch);
    QCOMPARE(info.url, QUrl(url));
    QCOMPARE(info.version, version);
    // The expected hash follows from the expected URL, so the rows need no column for it. URL and
    // hash have to come from the same entry of the record.
    const QByteArray hash = url == fullUrl ? fullHash
        : url == patchUrl                  ? patchHash
        : url.isEmpty()                    ? QByteArray()
                                           : packageHash;
    QCOMPARE(info.hash, hash);
}

void tst_UpdateDecision::takesTheFilesHashAndSize_data()
{
    QTest::addColumn<QVariant>("hash");
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QByteArray>("hashTaken");
    QTest::addColumn<qint64>("sizeTaken");

    // Letters and digits mixed, 128 in all: turning it to upper case changes the first half and
    // leaves the second as it is.
    const QByteArray lower = QByteArray(64, 'a') + QByteArray(64, '9');
    // Hashes are brought to lower case, so that a later comparison with a digest from toHex(),
    // which is lower-case, can succeed. The size is absent in this row, and -1 stands for unknown.
    QTest::newRow("upper-case hash") << QVariant(QString::fromLatin1(lower.toUpper())) << QVariant() << lower
                                     << qint64(-1);
    QTest::newRow("size as text") << QVariant(QString::fromLatin1(lower)) << QVariant("1234") << lower << qint64(1234);
    // JSON numbers arrive as double. 5000000000 is above 4294967295, so this row also fails if the
    // size passes through 32 bits on its way.
    QTest::newRow("size as a JSON number")
        << QVariant(QString::fromLatin1(lower)) << QVariant(5000000000.0) << lower << qint64(5000000000);
    // A size that cannot be read is treated like an absent one. The file itself is still taken.
    QTest::newRow("size that is no number")
        << QVariant(QString::fromLatin1(lower)) << QVariant("big") << lower << qint64(-1);
    // A negative size is no size, and -5 becomes the same -1 as an absent one instead of being
    // passed on.
    QTest::newRow("negative size") << QVariant(QString::fromLatin1(lower)) << QVariant(-5) << lower << qint64(-1);
}

void tst_UpdateDecision::takesTheFilesHashAndSize()
{
    QFETCH(QVariant, hash);
    QFETCH(QVariant, size);
    QVariantMap full { { "url", fullUrl }, { "hash", hash } };
    // An invalid QVariant marks the rows without a size. The key is then left out altogether,
    // which is not the same as a key with an empty value.
    if (size.isValid())
        full.insert("size", size);
    // Installed below the patch's minimum: the full program.
    const UpdateInfo info = Update::analyzeClientVersionInfo(
        QVariantMap { { "version", "3.0" }, { "full", full }, { "patch", QVariantMap { { "minVersion", "2.5" } } } },
        "2.0",
        "5.1");
    QCOMPARE(info.kind, int(UpdateInfo::ClientProgram));
    QTEST(info.hash, "hashTaken");
    QTEST(info.size, "sizeTaken");
    // Holds for every row, so an unknown size does not keep an update from being applied, and the
    // upper-case hash is accepted once it is converted.
    QVERIFY(Update::isApplicable(info));
}

void tst_UpdateDecision::knowsAVersionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isVersion");
    QTest::newRow("dotted numbers") << "2.0.37" << true;
    QTest::newRow("one number") << "2" << true;
    // Text may follow the number of a part: "0-beta2" begins with a digit. A part like the "x" in
    // "2.x" does not.
    QTest::newRow("with a suffix") << "2.1.0-beta2" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a word") << "latest" << false;
    // Between the two dots lies an empty part, which is refused and not read as 0.
    QTest::newRow("empty part") << "2..1" << false;
    QTest::newRow("part without a number") << "2.x" << false;
    // Blanks are not trimmed away, the text has to be a version as it stands.
    QTest::newRow("blank around") << " 2.0 " << false;
    // 99999999999 does not fit into 32 bits. It has to be refused, since an overflow would yield
    // some other number and could turn the comparison round.
    QTest::newRow("number past 32 bits") << "2.99999999999" << false;
}

void tst_UpdateDecision::knowsAVersionText()
{
    QFETCH(QString, text);
    QTEST(Update::isVersionText(text), "isVersion");
}

void tst_UpdateDecision::takesOnlyARecordThatOffersAVersion_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<bool>("taken");
    // A reply that was not a JSON object ends up as an empty map and has to be told apart from a
    // real record.
    QTest::newRow("empty (no JSON object came)") << QVariantMap() << false;
    QTest::newRow("no version") << QVariantMap { { "full", QVariantMap { { "url", fullUrl } } } } << false;
    // Two blanks are a value that is present but says nothing, so it counts as no version.
    QTest::newRow("blank version") << QVariantMap { { "version", "  " } } << false;
    QTest::newRow("a version") << QVariantMap { { "version", "2.0.37" } } << true;
    // The version may come as a JSON number. It is judged by its text, here "2".
    QTest::newRow("a version as a number") << QVariantMap { { "version", 2 } } << true;
}

void tst_UpdateDecision::takesOnlyARecordThatOffersAVersion()
{
    QFETCH(QVariantMap, record);
    QFETCH(bool, taken);
    QCOMPARE(Update::isClientVersionInfo(record), taken);
}

void tst_UpdateDecision::appliesOnlyAFileItCanFetchAndCheck_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<bool>("applicable");
    // With nothing to fetch there is nothing to check, so the missing URL and hash are no
    // obstacle.
    QTest::newRow("nothing to update") << 0 << "" << QByteArray() << true;
    QTest::newRow("client, url and hash") << 1 << fullUrl << fullHash << true;
    QTest::newRow("client, no url") << 1 << "" << fullHash << false;
    // A URL alone is not enough: without a hash the file fetched could not be compared with
    // anything.
    QTest::newRow("client, no hash") << 1 << fullUrl << QByteArray() << false;
    // 64 hexadecimal digits are half of the 128 needed. A shorter digest is refused and not
    // compared in part.
    QTest::newRow("package, short hash") << 2 << packageUrl << QByteArray(64, 'a') << false;
    // The length is right here, so this row fails on the characters alone: x is no hexadecimal
    // digit.
    QTest::newRow("package, not hexadecimal") << 2 << packageUrl << QByteArray(128, 'x') << false;
}

void tst_UpdateDecision::appliesOnlyAFileItCanFetchAndCheck()
{
    QFETCH(int, kind);
    QFETCH(QString, url);
    QFETCH(QByteArray, hash);
    QFETCH(bool, applicable);
    // Filled in by hand and not by the analysis, so that combinations can be tried which no record
    // of the main table produces.
    UpdateInfo info;
    info.kind = kind;
    info.url = QUrl(url);
    info.hash = hash;
    QCOMPARE(Update::isApplicable(info), applicable);
}

QTEST_GUILESS_MAIN(tst_UpdateDecision)
#include "tst_UpdateDecision.moc"
