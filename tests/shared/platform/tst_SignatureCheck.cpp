/*
 * Checks what SignatureCheck and AuthenticodeVerifier make of real signatures: which signers,
 * authorities, revocation lists and digests lead to trust, and how a check behaves on pipes,
 * replaced paths, oversized files and a file system that hangs. initTestCase() makes the
 * authorities and certificates once in a temporary directory and names the trusted authority in
 * ZK_TRUSTED_CA_FILE. The tests then write a file, sign it, often spoil one thing, and compare the
 * verdict. The environment is shared by the whole run, so a test that changes ZK_TRUSTED_CA_FILE
 * or ZK_REVOCATION_LISTS has to put it back for the next one.
 */
#include "shared/platform/SignatureCheck.h"

#include "shared/platform/SharedMemoryChild.h"
#include "shared/platform/StatePaths.h"
#include "tests/common/SilentFuseMount.h"
#include "tests/common/TestSigning.h"
#include "tests/common/UnprivilegedUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Certificates, authorities and signatures are made with the openssl command and tools/sign.sh (TestSigning), so
// the checks meet real CMS signatures.
class tst_SignatureCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void verifyFile_data();
    void verifyFile();
    void reportsSignerNames();
    void quotedPathIsTheSamePath();
    void caFileFromMachineConfiguration();
    void honoursRevocationLists_data();
    void honoursRevocationLists();
    void usesEveryGoodListOfAFile_data();
    void usesEveryGoodListOfAFile();
    void damagedSignaturesNeverPass();
    void pipesAreNotWaitedOn_data();
    void pipesAreNotWaitedOn();
    void checksTheOpenFileNotThePath_data();
    void checksTheOpenFileNotThePath();
    void readsNothingThatNoAcceptedSignerSigned_data();
    void readsNothingThatNoAcceptedSignerSigned();
    void neverTrustsAFileOverTheSizeLimit();
    void acceptsOnlyStrongDigests_data();
    void acceptsOnlyStrongDigests();
    void readsTheSignatureFileAsTheOptionsSay_data();
    void readsTheSignatureFileAsTheOptionsSay();
    void boundsTheReadsThatHangForAUser();

private:
    QString path(const QString& name) const { return m_signing.filePath(name); }
    QString writeFile(const QString& name, const QByteArray& content);

    QTemporaryDir m_tempDir;
    // Must stay declared after m_tempDir: members are initialised in the order of declaration, and
    // this one takes the directory's path.
    const TestSigning m_signing { m_tempDir.path() };
    // The first name that AuthenticodeVerifier trusts by itself. The test certificates carry it,
    // so the tests follow a change of that list.
    QString m_trustedName;
};

// Replaces the content of a file in the test directory and returns its full path. A failure ends
// the whole program through qFatal(), because QVERIFY returns without a value and cannot be used
// in a function that returns one.
QString tst_SignatureCheck::writeFile(const QString& name, const QByteArray& content)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void tst_SignatureCheck::initTestCase()
{
    QVERIFY(m_tempDir.isValid());
    // The next line takes the first name, which needs a list that is not empty.
    QVERIFY(!AuthenticodeVerifier::trustedSignerNames().isEmpty());
    m_trustedName = AuthenticodeVerifier::trustedSignerNames().first();

    QVERIFY(m_signing.makeAuthority(QStringLiteral("trustedCa")));
    QVERIFY(m_signing.makeAuthority(QStringLiteral("strangerCa")));
    // The reference signer: trusted name, trusted authority, current and meant for code. The
    // certificates below mostly differ from it in one respect, so that a refusal points to that
    // respect.
    QVERIFY(m_signing.issue(
        QStringLiteral("maker"), QStringLiteral("trustedCa"), QStringLiteral("/O=%1/CN=%1").arg(m_trustedName)));
    QVERIFY(m_signing.issue(QStringLiteral("other"), QStringLiteral("trustedCa"), QStringLiteral("/CN=Other Company")));
    // Has an organisation but no common name, so the signer's name has to be taken from the
    // organisation.
    QVERIFY(m_signing.issue(
        QStringLiteral("orgOnly"), QStringLiteral("trustedCa"), QStringLiteral("/O=%1").arg(m_trustedName)));
    // Carries the trusted name but comes from an authority that is not configured, which shows
    // that the name alone earns nothing.
    QVERIFY(m_signing.issue(
        QStringLiteral("strangerMaker"), QStringLiteral("strangerCa"), QStringLiteral("/CN=%1").arg(m_trustedName)));
    QVERIFY(m_signing.issue(QStringLiteral("expiredMaker"),
        QStringLiteral("trustedCa"),
        QStringLiteral("/CN=%1").arg(m_trustedName),
        TestSigning::Validity::Expired));
    // Current and from the trusted authority, but its extended key usage allows e-mail protection
    // and not the signing of code.
    QVERIFY(m_signing.issue(QStringLiteral("mailMaker"),
        QStringLiteral("trustedCa"),
        QStringLiteral("/CN=%1").arg(m_trustedName),
        TestSigning::Validity::Current,
        QStringLiteral("emailProtection")));

    // Two more certificates in the trusted name, one of them revoked by its authority.
    QVERIFY(m_signing.issue(
        QStringLiteral("revokedMaker"), QStringLiteral("trustedCa"), QStringLiteral("/CN=%1").arg(m_trustedName)));
    QVERIFY(m_signing.issue(
        QStringLiteral("keptMaker"), QStringLiteral("trustedCa"), QStringLiteral("/CN=%1").arg(m_trustedName)));
    QVERIFY(m_signing.revoke(QStringLiteral("revokedMaker"), QStringLiteral("trustedCa")));
    // An authority in the trusted authority's name with a key of its own, whose lists revoke both.
    QVERIFY(m_signing.makeAuthority(QStringLiteral("impostorCa"), QStringLiteral("/CN=trustedCa")));
    QVERIFY(m_signing.revoke(QStringLiteral("revokedMaker"), QStringLiteral("impostorCa")));
    QVERIFY(m_signing.revoke(QStringLiteral("keptMaker"), QStringLiteral("impostorCa")));

    // Names trustedCa only. That strangerCa is left out is what makes the certificates it issued
    // fail.
    qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(path(QStringLiteral("trustedCa.pem"))));
}

// The signers sign in the order given, the first making the signature file and the later ones
// adding to it. The issuer is a further name to accept, empty for none, and damage names a step
// that verifyFile() carries out after signing.
void tst_SignatureCheck::verifyFile_data()
{
    QTest::addColumn<QStringList>("signers");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("trusted");

    const QString none;
    const QStringList maker = { QStringLiteral("maker") };
    const QStringList other = { QStringLiteral("other") };
    QTest::newRow("trusted signer") << maker << none << none << true;
    // A given issuer widens the accepted names and does not replace the trusted ones.
    QTest::newRow("trusted signer, other issuer given") << maker << QStringLiteral("Other Company") << none << true;
    QTest::newRow("trusted name as organisation") << QStringList { QStringLiteral("orgOnly") } << none << none << true;
    QTest::newRow("other signer without issuer") << other << none << none << false;
    QTest::newRow("other signer named as issuer") << other << QStringLiteral("Other Company") << none << true;
    // This row and the two after it require the issuer to match the signer's name exactly: no
    // folding of case, no prefix, and no trimming of the trailing space in "Other Company ".
    QTest::newRow("issuer differs in case") << other << QStringLiteral("other company") << none << false;
    QTest::newRow("issuer is a prefix") << other << QStringLiteral("Other") << none << false;
    QTest::newRow("issuer is longer") << other << QStringLiteral("Other Company ") << none << false;
    // One accepted signature is enough, whether it comes after a foreign one, as here, or before
    // it, as in the next row.
    QTest::newRow("foreign and maker signatures")
        << QStringList { QStringLiteral("other"), QStringLiteral("maker") } << none << none << true;
    QTest::newRow("maker signature added to a foreign one")
        << QStringList { QStringLiteral("maker"), QStringLiteral("other") } << none << none << true;
    QTest::newRow("untrusted and trusted signatures")
        << QStringList { QStringLiteral("strangerMaker"), QStringLiteral("maker") } << none << none << true;
    // Three signatures that each fail for a different reason: unknown authority, expired, not for
    // code. Failed signatures must not add up to a pass.
    QTest::newRow("only untrusted signatures")
        << QStringList { QStringLiteral("strangerMaker"), QStringLiteral("expiredMaker"), QStringLiteral("mailMaker") }
        << none << none << false;
    QTest::newRow("certificate of another authority")
        << QStringList { QStringLiteral("strangerMaker") } << none << none << false;
    QTest::newRow("expired certificate") << QStringList { QStringLiteral("expiredMaker") } << none << none << false;
    QTest::newRow("certificate not for code") << QStringList { QStringLiteral("mailMaker") } << none << none << false;
    QTest::newRow("file changed after signing") << maker << none << QStringLiteral("tamper") << false;
    QTest::newRow("signature over other bytes") << maker << none << QStringLiteral("foreignSignature") << false;
    QTest::newRow("signature with embedded content") << maker << none << QStringLiteral("embedded") << false;
    // Without signers the loop in verifyFile() signs nothing, so no signature file is ever made.
    QTest::newRow("no signature file") << QStringList() << none << none << false;
    QTest::newRow("empty signature file") << maker << none << QStringLiteral("empty") << false;
    QTest::newRow("garbage signature file") << maker << none << QStringLiteral("garbage") << false;
    QTest::newRow("signature file in PEM") << maker << none << QStringLiteral("pem") << false;
    QTest::newRow("file missing") << maker << none << QStringLiteral("removeFile") << false;
}

void tst_SignatureCheck::verifyFile()
{
    QFETCH(QStringList, signers);
    QFETCH(QString, issuer);
    QFETCH(QString, damage);
    QFETCH(bool, trusted);

    // The row's tag goes into the file name, so rows cannot pick up each other's signature files.
    const QString name
        = QStringLiteral("program-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // The literal is split because the E of "ELF" is a hex digit and would join the \x7f. One
    // piece has 1 + 18 = 19 bytes, so the program has 19000.
    const QString file = writeFile(name,
        QByteArray("\x7f"
                   "ELF program bytes\n",
            19)
            .repeated(1000));
    const QString signature = SignatureCheck::signatureFilePath(file);
    // The last argument is false for the first signer and true for the later ones, whose
    // signatures join those already in the file.
    for (int i = 0; i < signers.size(); ++i)
        QVERIFY(m_signing.sign(file, signers.at(i), i > 0));

    // One byte appended after signing is enough: the signature itself is intact but no longer
    // matches the file's digest.
    if (damage == QLatin1String("tamper")) {
        QFile changed(file);
        QVERIFY(changed.open(QIODevice::Append));
        changed.write("!");
    } else if (damage == QLatin1String("foreignSignature")) {
        // Takes a signature that is good in itself, by the accepted signer, and puts it beside a
        // file whose bytes it does not cover.
        const QString foreign = writeFile(name + QStringLiteral("-foreign"), "other bytes");
        QVERIFY(m_signing.sign(foreign, QStringLiteral("maker")));
        QVERIFY(QFile::remove(signature));
        QVERIFY(QFile::copy(SignatureCheck::signatureFilePath(foreign), signature));
    } else if (damage == QLatin1String("embedded")) {
        // Overwrites the signature from the loop with one that carries a copy of the program
        // (-nodetach). Signer and bytes are right; the embedded content alone has to lead to
        // refusal.
        QVERIFY(m_signing.openssl({ QStringLiteral("cms"),
            QStringLiteral("-sign"),
            QStringLiteral("-binary"),
            QStringLiteral("-nodetach"),
            QStringLiteral("-in"),
            file,
            QStringLiteral("-signer"),
            QStringLiteral("maker.pem"),
            QStringLiteral("-inkey"),
            QStringLiteral("maker.key"),
            QStringLiteral("-outform"),
            QStringLiteral("DER"),
            QStringLiteral("-out"),
            signature }));
    } else if (damage == QLatin1String("empty")) {
        writeFile(name + QStringLiteral(".sig"), QByteArray());
    } else if (damage == QLatin1String("garbage")) {
        writeFile(name + QStringLiteral(".sig"), QByteArray(3000, '\x30'));
    } else if (damage == QLatin1String("pem")) {
        // Converts the good signature from DER to PEM, so only its encoding changes. The output
        // goes to a second name because openssl is still reading the first, and is then moved into
        // place.
        QVERIFY(m_signing.openssl({ QStringLiteral("cms"),
            QStringLiteral("-cmsout"),
            QStringLiteral("-inform"),
            QStringLiteral("DER"),
            QStringLiteral("-in"),
            signature,
            QStringLiteral("-outform"),
            QStringLiteral("PEM"),
            QStringLiteral("-out"),
            signature + QStringLiteral(".pem") }));
        QVERIFY(QFile::remove(signature));
        QVERIFY(QFile::rename(signature + QStringLiteral(".pem"), signature));
    } else if (damage == QLatin1String("removeFile")) {
        // Leaves a good signature file beside a program that no longer exists.
        QVERIFY(QFile::remove(file));
    }

    QCOMPARE(AuthenticodeVerifier::verifyFile(file, issuer), trusted);
}

void tst_SignatureCheck::reportsSignerNames()
{
    const QString file = writeFile(QStringLiteral("named"), "bytes");
    QVERIFY(m_signing.sign(file, QStringLiteral("other")));
    QVERIFY(m_signing.sign(file, QStringLiteral("strangerMaker"), true));
    QVERIFY(m_signing.sign(file, QStringLiteral("orgOnly"), true));

    QStringList found;
    // The name and the verdict are joined into one text. "Other Company" counts as valid although
    // it is no trusted name: valid speaks of the signature and its certificate, while
    // AuthenticodeVerifier decides which names to accept.
    for (const SignatureCheck::Signature& signature : SignatureCheck::verify(file))
        found << signature.signerName + (signature.valid ? QStringLiteral(" valid") : QStringLiteral(" invalid"));
    // Both lists are sorted, so the test does not depend on the order in which signatures are
    // reported.
    found.sort();
    // The trusted name appears twice: invalid from strangerMaker, whose authority is unknown, and
    // valid from orgOnly, whose name comes from its organisation.
    QStringList expected = { QStringLiteral("Other Company valid"),
        m_trustedName + QStringLiteral(" invalid"),
        m_trustedName + QStringLiteral(" valid") };
    expected.sort();
    QCOMPARE(found, expected);
}

void tst_SignatureCheck::quotedPathIsTheSamePath()
{
    const QString file = writeFile(QStringLiteral("quoted program"), "bytes");
    QVERIFY(m_signing.sign(file, QStringLiteral("maker")));
    QVERIFY(AuthenticodeVerifier::verifyFile(QLatin1Char('"') + file + QLatin1Char('"'), QString()));
    // With the x before the closing quote the path names a file that does not exist, so the quotes
    // must be stripped and the rest still taken literally.
    QVERIFY(!AuthenticodeVerifier::verifyFile(QLatin1Char('"') + file + QStringLiteral("x\""), QString()));
}

void tst_SignatureCheck::caFileFromMachineConfiguration()
{
    const QString file = writeFile(QStringLiteral("configured"), "bytes");
    QVERIFY(m_signing.sign(file, QStringLiteral("maker")));
    // Without the variable trustedCaFile() falls back to a path in the machine-wide configuration
    // folder, which the next check confirms before anything is written there.
    qunsetenv("ZK_TRUSTED_CA_FILE");
    const QString configured = SignatureCheck::trustedCaFile();
    QVERIFY2(configured.startsWith(StatePaths::systemConfigDir() + QLatin1Char('/')), qPrintable(configured));

    // Nothing lies at the configured path yet, and without a trusted authority even a good
    // signature is refused. After the copy below the same call passes, so the file is looked up
    // again for each check.
    QVERIFY(!AuthenticodeVerifier::verifyFile(file, QString()));
    QVERIFY(QDir().mkpath(QFileInfo(configured).path()));
    QVERIFY(QFile::copy(path(QStringLiteral("trustedCa.pem")), configured));
    QVERIFY(AuthenticodeVerifier::verifyFile(file, QString()));

    // Removes the authority and sets the variable again, which the tests that follow rely on.
    QVERIFY(QFile::remove(configured));
    qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(path(QStringLiteral("trustedCa.pem"))));
}

void tst_SignatureCheck::honoursRevocationLists_data()
{
    // Where the lists lie: a file that ZK_REVOCATION_LISTS names, a folder it names, the machine's place (in the
    // machine-wide configuration folder, as the trusted authorities), or the file of the trusted authorities.
    QTest::addColumn<QString>("place");
    // Whose list, and how: "current", "outdated" (its next update was due long ago), "current in DER".
    QTest::addColumn<QString>("authority");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<bool>("trusted");
    const QString trustedCa = QStringLiteral("trustedCa");
    const QString revoked = QStringLiteral("revokedMaker");
    const QString kept = QStringLiteral("keptMaker");
    QTest::newRow("revoked, listed in a file") << "file" << trustedCa << "current" << revoked << false;
    QTest::newRow("not revoked, its authority's list in a file") << "file" << trustedCa << "current" << kept << true;
    QTest::newRow("revoked, listed in a folder") << "folder" << trustedCa << "current" << revoked << false;
    QTest::newRow("revoked, listed in DER in a folder")
        << "folder" << trustedCa << "current in DER" << revoked << false;
    QTest::newRow("revoked, listed in the machine's place") << "machine" << trustedCa << "current" << revoked << false;
    QTest::newRow("revoked, listed with the trusted authorities")
        << "authorities" << trustedCa << "current" << revoked << false;
    // Being outdated does not lift a revocation: a certificate listed once stays refused.
    QTest::newRow("revoked, listed in an outdated list") << "file" << trustedCa << "outdated" << revoked << false;
    // The other side of the row above: an outdated list does not block certificates that it does
    // not name.
    QTest::newRow("not revoked, its authority's list outdated") << "file" << trustedCa << "outdated" << kept << true;
    // An authority without a list revoked nothing the machine knows of.
    QTest::newRow("revoked, but only another authority's list")
        << "file" << QStringLiteral("strangerCa") << "current" << revoked << true;
}

void tst_SignatureCheck::honoursRevocationLists()
{
    QFETCH(QString, place);
    QFETCH(QString, authority);
    QFETCH(QString, list);
    QFETCH(QString, signer);
    QFETCH(bool, trusted);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString file = writeFile(QStringLiteral("listed-") + tag, "bytes");
    QVERIFY(m_signing.sign(file, signer));
    // Until a list is placed, every one of them passes.
    qunsetenv("ZK_REVOCATION_LISTS");
    // Shows that the file passes before the list is there, so a refusal at the end of the test
    // comes from the list and from nothing else.
    QVERIFY(AuthenticodeVerifier::verifyFile(file, QString()));

    const QString trustedCaFile = path(QStringLiteral("trustedCa.pem"));
    const QString placed = place == QStringLiteral("machine") ? SignatureCheck::revocationListPath()
                                                              : path(QStringLiteral("lists-") + tag);
    // A folder and the machine's place hold the list as a file inside them; in the other places
    // the placed path is the list itself.
    const QString listFile = place == QStringLiteral("folder") || place == QStringLiteral("machine")
        ? placed + QStringLiteral("/authority.crl")
        : placed;
    // Runs on an early return from a failed QVERIFY too, so lists and variables do not reach the
    // next row. The path may be a folder or a file, hence both ways of removing it. The paths are
    // captured by value.
    const auto removeLists = qScopeGuard([placed, trustedCaFile] {
        QDir(placed).removeRecursively();
        QFile::remove(placed);
        qunsetenv("ZK_REVOCATION_LISTS");
        qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(trustedCaFile));
    });
    QVERIFY(QDir().mkpath(QFileInfo(listFile).absolutePath()));
    QVERIFY(m_signing.writeRevocationList(authority,
        listFile,
        list == QStringLiteral("outdated") ? TestSigning::Validity::Expired : TestSigning::Validity::Current,
        list == QStringLiteral("current in DER")));
    // The row for the machine's place sets no variable, so its list must be found at the default
    // path.
    if (place == QStringLiteral("file") || place == QStringLiteral("folder")) {
        qputenv("ZK_REVOCATION_LISTS", QFile::encodeName(placed));
    } else if (place == QStringLiteral("authorities")) {
        // Appends the trusted authority's certificate behind the list and names the combined file
        // as the authorities' file. Without the certificate in it no signature could pass, and the
        // refusal would prove nothing about the list.
        QFile authorities(trustedCaFile);
        QVERIFY(authorities.open(QIODevice::ReadOnly));
        QFile listed(listFile);
        QVERIFY(listed.open(QIODevice::ReadWrite | QIODevice::Append));
        listed.write(authorities.readAll());
        qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(listFile));
    }
    // Counted from the next check on, without a restart.
    QCOMPARE(AuthenticodeVerifier::verifyFile(file, QString()), trusted);
    // value(0) gives a default Signature if none is reported, where first() would need at least
    // one. Revocation has to show in this result too, not just in the verdict of
    // AuthenticodeVerifier.
    QCOMPARE(SignatureCheck::verify(file).value(0).valid, trusted);
}

void tst_SignatureCheck::usesEveryGoodListOfAFile_data()
{
    // What the file holds, in order: "good" (the trusted authority's list, which revokes revokedMaker), "bad text"
    // (a list's block whose text is no base64), "bad list" (a list's block with a line of it left out), "no end" (a
    // list's block without its end line), "certificate" (an authority's certificate), "impostor" (a list in the
    // trusted authority's name signed with another key, revoking revokedMaker and keptMaker), "garbage" (1 MiB of
    // random bytes), "huge" (512 MiB).
    QTest::addColumn<QStringList>("parts");
    // "lists": the file of lists; "authorities": the file of trusted authorities, the trusted authority last.
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("revokedTrusted");
    // What the log says, "%FILE%" for the file and "%LINE%" for the line after the good list: each must be there.
    QTest::addColumn<QStringList>("warnings");
    const QString revokes = QStringLiteral("Not trusting the certificate of \"%1\": the revocation list of "
                                           "\"trustedCa\" in %FILE% revokes it")
                                .arg(m_trustedName);
    // The first argument is the line on which the skipped block begins: 1 where the damaged block
    // comes first. %FILE% and %LINE% carry no digit, so arg() leaves them for the test, which
    // knows the path and the length of the good list.
    const QString skipped = QStringLiteral("Skipping the block at line %1 of %FILE%: %2");
    const QString impostor = QStringLiteral(
        "Not using a revocation list in %FILE%: it names \"trustedCa\" as its authority, but that authority's key "
        "did not sign it");
    const QString lists = QStringLiteral("lists");
    const QString authorities = QStringLiteral("authorities");
    const QString notDecoded = skipped.arg(1).arg(QStringLiteral("its text does not decode"));
    const QString notDecodedLater
        = skipped.arg(QStringLiteral("%LINE%")).arg(QStringLiteral("its text does not decode"));
    const QString noList = skipped.arg(1).arg(QStringLiteral("it is no valid revocation list"));
    const QString noEnd = skipped.arg(1).arg(QStringLiteral("it has no end line before the next block"));
    const QString certificate = skipped.arg(1).arg(
        QStringLiteral("it holds a certificate, and a file of revocation lists adds no authority"));
    const QString garbage = QStringLiteral("Not using %FILE%: it holds no revocation list");
    // The limit in the message is 64 * 1024 * 1024 = 67108864 bytes; the huge file has eight times
    // that.
    const QString huge = QStringLiteral("Not reading %FILE%: it is larger than 67108864 bytes");
    using Parts = QStringList;
    using Warnings = QStringList;
    QTest::newRow("damaged text, then the good list")
        << Parts { "bad text", "good" } << lists << false << Warnings { notDecoded, revokes };
    QTest::newRow("good list, then damaged text")
        << Parts { "good", "bad text" } << lists << false << Warnings { notDecodedLater, revokes };
    QTest::newRow("a damaged list, then the good list")
        << Parts { "bad list", "good" } << lists << false << Warnings { noList, revokes };
    QTest::newRow("a block without its end, then the good list")
        << Parts { "no end", "good" } << lists << false << Warnings { noEnd, revokes };
    QTest::newRow("a certificate among the lists")
        << Parts { "certificate", "good" } << lists << false << Warnings { certificate, revokes };
    // With no usable list in the file nothing is revoked, so revokedMaker passes here, and the
    // warning is the one sign that the file was not used.
    QTest::newRow("garbage") << Parts { "garbage" } << lists << true << Warnings { garbage };
    QTest::newRow("a huge file") << Parts { "huge" } << lists << true << Warnings { huge };
    QTest::newRow("a list signed with another key") << Parts { "impostor" } << lists << true << Warnings { impostor };
    QTest::newRow("a list signed with another key, then the good list")
        << Parts { "impostor", "good" } << lists << false << Warnings { impostor, revokes };
    QTest::newRow("the good list, then a list signed with another key")
        << Parts { "good", "impostor" } << lists << false << Warnings { impostor, revokes };
    QTest::newRow("authorities: damaged text, then the good list")
        << Parts { "bad text", "good" } << authorities << false << Warnings { notDecoded, revokes };
}

// Whatever else a file of lists holds, the lists of the trusted authority's own in it count, those signed with
// another key never do, and keptMaker, which only the impostor revoked, passes throughout. Whatever is not used is
// logged with its file.
void tst_SignatureCheck::usesEveryGoodListOfAFile()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, place);
    QFETCH(bool, revokedTrusted);
    QFETCH(QStringList, warnings);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString revoked = writeFile(QStringLiteral("revoked-") + tag, "bytes");
    const QString kept = writeFile(QStringLiteral("kept-") + tag, "bytes");
    QVERIFY(m_signing.sign(revoked, QStringLiteral("revokedMaker")));
    QVERIFY(m_signing.sign(kept, QStringLiteral("keptMaker")));

    // Returns nothing if the file cannot be opened; for the good list the check on its number of
    // lines below catches that.
    auto read = [this](const QString& name) {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY(m_signing.writeRevocationList(QStringLiteral("trustedCa"), path(QStringLiteral("good.crl"))));
    QVERIFY(m_signing.writeRevocationList(QStringLiteral("impostorCa"), path(QStringLiteral("impostor.crl"))));
    const QByteArray good = read(QStringLiteral("good.crl"));
    QList<QByteArray> goodLines = good.trimmed().split('\n');
    // Needs more than the begin line, one line of text and the end line, so that text is left
    // after one line is taken out.
    QVERIFY(goodLines.size() > 3);
    const QByteArray badText = TestSigning::damagedBlock(good);
    goodLines.removeAt(1);
    const QByteArray badList = goodLines.join('\n') + '\n';
    // Cut just before the end line, so the text still ends in a line break and the begin line of
    // the next block starts a line of its own.
    const QByteArray noEnd = good.left(good.indexOf("-----END"));

    const QString file = path(QStringLiteral("lists-") + tag);
    QFile written(file);
    QVERIFY(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const QString& part : parts) {
        if (part == QLatin1String("good"))
            written.write(good);
        else if (part == QLatin1String("bad text"))
            written.write(badText);
        else if (part == QLatin1String("bad list"))
            written.write(badList);
        else if (part == QLatin1String("no end"))
            written.write(noEnd);
        else if (part == QLatin1String("certificate"))
            written.write(read(QStringLiteral("strangerCa.pem")));
        else if (part == QLatin1String("impostor"))
            written.write(read(QStringLiteral("impostor.crl")));
        else if (part == QLatin1String("garbage")) {
            QByteArray garbage(1024 * 1024, Qt::Uninitialized);
            // Fills the buffer in units of four bytes: 1048576 / 4 = 262144 values, which leaves
            // none of the uninitialised bytes behind.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
            written.write(garbage);
        } else if (part == QLatin1String("huge"))
            QVERIFY(written.resize(qint64(512) * 1024 * 1024));
    }
    const QString trustedCaFile = path(QStringLiteral("trustedCa.pem"));
    // The authority comes last, so reading has to go on past a damaged block to reach it; if
    // reading stopped there, even keptMaker would fail.
    if (place == QLatin1String("authorities"))
        written.write(read(QStringLiteral("trustedCa.pem")));
    // Flushes the parts to disk before the checks read the file by its path.
    written.close();
    const auto restore = qScopeGuard([file, trustedCaFile] {
        QFile::remove(file);
        qunsetenv("ZK_REVOCATION_LISTS");
        qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(trustedCaFile));
    });
    qputenv(
        place == QLatin1String("authorities") ? "ZK_TRUSTED_CA_FILE" : "ZK_REVOCATION_LISTS", QFile::encodeName(file));

    for (QString warning : warnings) {
        warning.replace(QStringLiteral("%FILE%"), file)
            .replace(QStringLiteral("%LINE%"), QString::number(good.count('\n') + 1));
        // Has to be set up before the checks run. Qt Test then fails the row if an announced
        // message does not arrive. The pattern is tied to the start of the message only, so
        // further text may follow.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
    }
    // Passing in each row, keptMaker shows that a refusal of revokedMaker is due to its revocation
    // and not to a file that spoils the whole check.
    QCOMPARE(AuthenticodeVerifier::verifyFile(kept, QString()), true);
    QCOMPARE(AuthenticodeVerifier::verifyFile(revoked, QString()), revokedTrusted);
}

void tst_SignatureCheck::damagedSignaturesNeverPass()
{
    const QString file = writeFile(QStringLiteral("fuzzed"), "program bytes");
    QVERIFY(m_signing.sign(file, QStringLiteral("maker")));
    const QString signature = SignatureCheck::signatureFilePath(file);
    QFile original(signature);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray der = original.readAll();
    original.close();

    auto writeSignature = [&](const QByteArray& bytes) {
        QFile out(signature);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    };
    // Cuts the signature to 0, 7, 14 and so on bytes, all shorter than the whole. A shortened
    // signature must not pass, and the length is printed if one does.
    for (int length = 0; length < der.size(); length += 7) {
        writeSignature(der.left(length));
        QVERIFY2(!AuthenticodeVerifier::verifyFile(file, QString()), qPrintable(QString::number(length)));
    }
    // Flipped bits anywhere must not crash the check; most of them also break the signature.
    QRandomGenerator random(4711);
    // Flips one bit per round, bit 0 to 7 of a random byte. The verdict is not compared, since a
    // flip may hit a byte that has no bearing on the signature. The seed is fixed, so a crash can
    // be repeated.
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = der;
        const int index = random.bounded(bytes.size());
        bytes[index] = char(bytes.at(index) ^ (1 << random.bounded(8)));
        writeSignature(bytes);
        AuthenticodeVerifier::verifyFile(file, QString());
    }
    // With the original bytes back the file must pass again, so the refusals above came from the
    // damage and not from the setup.
    writeSignature(der);
    QVERIFY(AuthenticodeVerifier::verifyFile(file, QString()));
}

void tst_SignatureCheck::pipesAreNotWaitedOn_data()
{
    QTest::addColumn<bool>("pipeAsSignature");
    QTest::newRow("signature file") << true;
    QTest::newRow("program file") << false;
}

void tst_SignatureCheck::pipesAreNotWaitedOn()
{
    QFETCH(bool, pipeAsSignature);
    // Whoever may write beside a program can put a named pipe there; the check must answer, not wait for a
    // writer that never comes.
    const QString file = path(QStringLiteral("piped-%1").arg(pipeAsSignature));
    // Either the signature or the program becomes the pipe, and the other is an ordinary file, so
    // a check that opens one before the other still meets the pipe.
    if (pipeAsSignature) {
        writeFile(QFileInfo(file).fileName(), "program bytes");
        QCOMPARE(::mkfifo(QFile::encodeName(SignatureCheck::signatureFilePath(file)).constData(), 0600), 0);
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        writeFile(QFileInfo(file).fileName() + QStringLiteral(".sig"), QByteArray(100, '\x30'));
    }
    const QString pipe = pipeAsSignature ? SignatureCheck::signatureFilePath(file) : file;

    // Both start with values that the test does not accept, so a check that never stored its
    // results cannot pass.
    bool trusted = true;
    int signatures = -1;
    // Runs in a thread of its own so that a blocked check can be noticed. The lambda writes to
    // local variables by reference, so this function must not return while the thread runs.
    QScopedPointer<QThread> check(QThread::create([&] {
        trusted = AuthenticodeVerifier::verifyFile(file, QString());
        signatures = SignatureCheck::verify(file).size();
    }));
    check->start();
    // Records whether the check answered within 20 seconds by itself. The loop below may free it
    // later, but that must not count as an answer.
    const bool answered = check->wait(20000);
    // Let a blocked check go (a writer that comes and goes ends its wait) before failing.
    while (!check->wait(100)) {
        // With O_NONBLOCK, opening a pipe for writing fails at once if nobody reads it, so this
        // loop cannot hang itself. If a reader is waiting, opening and closing gives it the end of
        // the file.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    // Checked only after the thread has ended: a failure returns from here, and the results are
    // not read while the thread could still write them.
    QVERIFY(answered);
    QVERIFY(!trusted);
    QCOMPARE(signatures, 0);
}

void tst_SignatureCheck::checksTheOpenFileNotThePath_data()
{
    QTest::addColumn<bool>("openedSigned");
    QTest::newRow("signed file open, another renamed over its path") << true;
    QTest::newRow("unsigned file open, a signed one renamed over its path") << false;
}

void tst_SignatureCheck::checksTheOpenFileNotThePath()
{
    QFETCH(bool, openedSigned);

    const QString name = QStringLiteral("swapped-%1").arg(openedSigned);
    const QString signedFile = writeFile(name + QStringLiteral("-signed"), "signed program bytes");
    QVERIFY(m_signing.sign(signedFile, QStringLiteral("maker")));
    const QString unsignedFile = writeFile(name + QStringLiteral("-unsigned"), "unsigned program bytes");

    // The signature file lies beside the path throughout; only the file at the path changes.
    const QString file = path(name);
    // Copies the signature of the signed file to the name that belongs to the common path, so it
    // fits whichever file has the signed bytes.
    QVERIFY(QFile::copy(SignatureCheck::signatureFilePath(signedFile), SignatureCheck::signatureFilePath(file)));
    QVERIFY(QFile::rename(openedSigned ? signedFile : unsignedFile, file));
    // The descriptor stays bound to the file opened here. The rename that follows gives the path
    // to the other file and leaves the opened one reachable through the descriptor alone.
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    QCOMPARE(::rename(QFile::encodeName(openedSigned ? unsignedFile : signedFile).constData(),
                 QFile::encodeName(file).constData()),
        0);

    // The two verdicts must be opposite. With the signed file open and the unsigned one at the
    // path, the descriptor gives true and the path false; in the other row it is the reverse.
    QCOMPARE(AuthenticodeVerifier::verifyOpenFile(descriptor, file, QString()), openedSigned);
    QCOMPARE(AuthenticodeVerifier::verifyFile(file, QString()), !openedSigned);
    ::close(descriptor);
}

void tst_SignatureCheck::readsNothingThatNoAcceptedSignerSigned_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("issuer");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("accepted signer") << "maker" << QString() << true;
    QTest::newRow("signer named as issuer") << "other"
                                            << "Other Company" << true;
    QTest::newRow("signer not accepted") << "other" << QString() << false;
    QTest::newRow("certificate of another authority") << "strangerMaker" << QString() << false;
    QTest::newRow("expired certificate") << "expiredMaker" << QString() << false;
    QTest::newRow("certificate not for code") << "mailMaker" << QString() << false;
}

void tst_SignatureCheck::readsNothingThatNoAcceptedSignerSigned()
{
    QFETCH(QString, signer);
    QFETCH(QString, issuer);
    QFETCH(bool, trusted);

    // 13 bytes repeated 100 times give 1300, well beyond the offset of 5 at which the descriptor
    // is placed below.
    const QString file = writeFile(QStringLiteral("read-by-%1").arg(signer), QByteArray("program bytes").repeated(100));
    QVERIFY(m_signing.sign(file, signer));
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    // Where reading would move the offset from.
    QCOMPARE(::lseek(descriptor, 5, SEEK_SET), off_t(5));

    // The file offset serves as a witness. Reading through the descriptor would move it, and
    // starting over at the beginning would leave a value other than 5. For an accepted signer the
    // position is not checked, as the bytes then have to be hashed.
    QCOMPARE(AuthenticodeVerifier::verifyOpenFile(descriptor, file, issuer), trusted);
    // A program's bytes are hashed only for a signature that could make it trusted.
    if (!trusted)
        QCOMPARE(::lseek(descriptor, 0, SEEK_CUR), off_t(5));
    ::close(descriptor);
}

void tst_SignatureCheck::acceptsOnlyStrongDigests_data()
{
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("signedAttributes");
    QTest::addColumn<bool>("trusted");

    // Makes twelve rows, six digests in two forms. With signed attributes the signature covers a
    // set of attributes that includes the content's digest; without them it covers the content
    // directly. A weak digest has to be refused in both forms.
    for (const bool attributes : { true, false }) {
        const char* form = attributes ? "signed attributes" : "no attributes";
        QTest::addRow("md5, %s", form) << "md5" << attributes << false;
        QTest::addRow("sha1, %s", form) << "sha1" << attributes << false;
        // Refused although it belongs to the SHA-2 family: the accepted digests start at 256 bits.
        QTest::addRow("sha224, %s", form) << "sha224" << attributes << false;
        QTest::addRow("sha256, %s", form) << "sha256" << attributes << true;
        QTest::addRow("sha384, %s", form) << "sha384" << attributes << true;
        QTest::addRow("sha512, %s", form) << "sha512" << attributes << true;
    }
}

void tst_SignatureCheck::acceptsOnlyStrongDigests()
{
    QFETCH(QString, digest);
    QFETCH(bool, signedAttributes);
    QFETCH(bool, trusted);

    const QString file = writeFile(QStringLiteral("digest-") + digest, "program signed over a digest");
    // Calls openssl directly because the rows vary the digest (-md) and the attributes (-noattr).
    // Signer, authority and file stay good, so the digest alone decides the verdict.
    QStringList arguments = { QStringLiteral("cms"),
        QStringLiteral("-sign"),
        QStringLiteral("-binary"),
        QStringLiteral("-in"),
        file,
        QStringLiteral("-signer"),
        m_signing.certificatePath(QStringLiteral("maker")),
        QStringLiteral("-inkey"),
        m_signing.keyPath(QStringLiteral("maker")),
        QStringLiteral("-md"),
        digest,
        QStringLiteral("-nosmimecap"),
        QStringLiteral("-outform"),
        QStringLiteral("DER"),
        QStringLiteral("-out"),
        SignatureCheck::signatureFilePath(file) };
    if (!signedAttributes)
        arguments << QStringLiteral("-noattr");
    QVERIFY(m_signing.openssl(arguments));

    QCOMPARE(AuthenticodeVerifier::verifyFile(file, QString()), trusted);
    const QVector<SignatureCheck::Signature> signatures = SignatureCheck::verify(file);
    // A signature over a weak digest is still reported with its signer's name, just not as valid,
    // so a caller can tell it from a file without signatures.
    QCOMPARE(signatures.size(), 1);
    QCOMPARE(signatures.first().valid, trusted);
    QCOMPARE(signatures.first().signerName, m_trustedName);
}

void tst_SignatureCheck::neverTrustsAFileOverTheSizeLimit()
{
    // Sparse: the size costs no disk, hashing it (for the signature) still takes a few seconds.
    const QString file = writeFile(QStringLiteral("huge"), "program bytes");
    // One byte over the limit is the smallest size that must be refused.
    QVERIFY(QFile::resize(file, SignatureCheck::maximumSignedFileSize + 1));
    // Signed after the resize, so the signature covers the full size and the refusal can come from
    // the limit only, not from a digest that does not match.
    QVERIFY(m_signing.sign(file, QStringLiteral("maker")));

    QVERIFY(!AuthenticodeVerifier::verifyFile(file, QString()));
    const QVector<SignatureCheck::Signature> signatures = SignatureCheck::verify(file);
    QCOMPARE(signatures.size(), 1);
    QCOMPARE(signatures.first().signerName, m_trustedName);
    QVERIFY(!signatures.first().valid);
    // Removed at once rather than with the temporary directory, so the large file does not stay
    // for the rest of the run.
    QVERIFY(QFile::remove(file));
}

// Each row sets how the signature file lies there, whose rights read it and whether the deadline
// has passed. The plain file passes with both kinds of rights, which makes it the yardstick for
// the refusals.
void tst_SignatureCheck::readsTheSignatureFileAsTheOptionsSay_data()
{
    QTest::addColumn<QString>("signatureFile");
    QTest::addColumn<bool>("asTestUser");
    QTest::addColumn<bool>("deadlinePassed");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("a signature, own rights") << "plain" << false << false << true;
    // A link may lead anywhere: to a device whose opening acts, to another user's file.
    QTest::newRow("a link to a signature, own rights") << "link" << false << false << false;
    QTest::newRow("a signature the reader may read") << "plain" << true << false << true;
    QTest::newRow("a signature only root may read") << "root's" << true << false << false;
    QTest::newRow("a link to a signature, the reader's rights") << "link" << true << false << false;
    QTest::newRow("hashing after the deadline") << "plain" << false << true << false;
}

void tst_SignatureCheck::readsTheSignatureFileAsTheOptionsSay()
{
    QFETCH(QString, signatureFile);
    QFETCH(bool, asTestUser);
    QFETCH(bool, deadlinePassed);
    QFETCH(bool, trusted);
    // Taking on another user's rights needs root, and the account has to exist. Rows with the
    // process's own rights run without either.
    if (asTestUser && (::geteuid() != 0 || UnprivilegedUser::userId() < 0))
        QSKIP("Needs root and the unprivileged test account");
    // A folder that the reader may enter.
    const QString folder = path(QStringLiteral("readers"));
    QVERIFY(QDir().mkpath(folder));
    // QTemporaryDir makes a folder that only its owner may enter. In Qt's permissions the hex
    // digits stand for owner, user, group and others, so 0x7755 lets others enter and read.
    // Without it the reader's rows would fail on the folder, not on the file under test.
    QVERIFY(QFile::setPermissions(m_tempDir.path(), QFile::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7755)));
    // Static, so the number goes on from row to row and each one gets a program and signature of
    // its own in the shared folder.
    static int files = 0;
    const QString file = folder + QStringLiteral("/program%1").arg(++files);
    {
        QFile program(file);
        QVERIFY(program.open(QIODevice::WriteOnly) && program.write("program bytes") > 0);
    }
    const QString signature = SignatureCheck::signatureFilePath(file);
    if (signatureFile == QLatin1String("link")) {
        const QString signed_ = file + QStringLiteral("-signed");
        // Signs a copy with the same bytes and links to that signature. It would fit this program
        // too, so the refusal comes from the link and not from the content.
        QVERIFY(QFile::copy(file, signed_));
        QVERIFY(m_signing.sign(signed_, QStringLiteral("maker")));
        QVERIFY(QFile::link(SignatureCheck::signatureFilePath(signed_), signature));
    } else {
        QVERIFY(m_signing.sign(file, QStringLiteral("maker")));
        // For "root's" only the owner may read the file. That row runs as root, so the owner is
        // root and the test account is shut out; the other rows let everybody read.
        const QFile::Permissions readable = signatureFile == QLatin1String("root's")
            ? QFile::ReadOwner | QFile::WriteOwner
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(signature, readable));
    }

    // Left as they are, the options mean reading with the process's own rights and without a
    // deadline that has passed.
    SignatureCheck::ReadOptions options;
    if (asTestUser)
        options.reader = UserAccount::fromUserId(uint(UnprivilegedUser::userId()));
    // A timer of 0 ms has expired from the start, so the check meets the deadline without the test
    // having to wait.
    if (deadlinePassed)
        options.deadline = QDeadlineTimer(0);
    // The program is opened here with the process's own rights, so its permissions play no part in
    // the rows with another reader.
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    // Taken before the check, so that the value afterwards can be compared with it whatever it
    // was.
    const int dumpable = ::prctl(PR_GET_DUMPABLE);
    QCOMPARE(AuthenticodeVerifier::verifyOpenFile(descriptor, file, QString(), options), trusted);
    ::close(descriptor);
    // The reader's process shared this one's memory: this process is as dumpable as it was once it is gone.
    QCOMPARE(::prctl(PR_GET_DUMPABLE), dumpable);
}

// A read of a signature file as a user that waits on the user's file system for good leaves a process in the kernel
// until the mount goes: past a bound, the user's next read is refused at once, and reads go on once the mount is gone.
void tst_SignatureCheck::boundsTheReadsThatHangForAUser()
{
    if (::geteuid() != 0 || UnprivilegedUser::userId() < 0)
        QSKIP("Needs root and the unprivileged test account");
    QVERIFY(QFile::setPermissions(m_tempDir.path(), QFile::Permissions(0x7755)));
    const QString file = path(QStringLiteral("hangingReads"));
    {
        QFile program(file);
        QVERIFY(program.open(QIODevice::WriteOnly) && program.write("program bytes") > 0);
    }
    QVERIFY(m_signing.sign(file, QStringLiteral("maker")));
    // Others may read this signature (0x6644), so a refusal of it further down comes from the
    // bound on stuck reads and not from its permissions.
    QVERIFY(QFile::setPermissions(SignatureCheck::signatureFilePath(file), QFile::Permissions(0x6644)));
    SilentFuseMount mount;
    const QString mounted = mount.mount(path(QStringLiteral("hanging")),
        uid_t(UnprivilegedUser::userId()),
        gid_t(UnprivilegedUser::groupId()),
        SilentFuseMount::Answers::FirstOnly);
    // mount() returns an empty text on success and otherwise the reason, which becomes the reason
    // for skipping.
    if (!mounted.isEmpty())
        QSKIP(qPrintable(mounted));
    SignatureCheck::ReadOptions options;
    options.reader = UserAccount::fromUserId(uint(UnprivilegedUser::userId()));
    const int descriptor = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(descriptor >= 0);
    // Closes the descriptor on every way out, including the early returns of failed checks.
    const auto closeFile = qScopeGuard([descriptor] { ::close(descriptor); });
    // The same bytes, named by a path whose signature file lies on the mount.
    const QString hanging = mount.folder() + QStringLiteral("/program");
    QElapsedTimer refused;
    // Runs one time more than the bound: with a bound of 4 it would read five times, the first
    // four leaving a stuck process each and the fifth meeting the bound. The timer restarts each
    // time, so afterwards it holds the duration of the last read alone.
    for (int read = 0; read <= SharedMemoryChild::maximumStuckPerUser; ++read) {
        refused.start();
        QVERIFY(!AuthenticodeVerifier::verifyOpenFile(descriptor, hanging, QString(), options));
    }
    // The one past the bound did not wait for the mount as the others did.
    QVERIFY2(refused.elapsed() < 2500, qPrintable(QStringLiteral("%1 ms").arg(refused.elapsed())));
    // The bound counts for the user and not for the path: even a good signature outside the mount
    // is refused while the stuck reads last.
    QVERIFY(!AuthenticodeVerifier::verifyOpenFile(descriptor, file, QString(), options));

    mount.unmount();
    // Asked again and again for up to 30 seconds, because the stuck processes end some time after
    // the mount is gone, not at the moment unmount() returns. A pass also shows that the refusal
    // just before was temporary.
    QTRY_VERIFY_WITH_TIMEOUT(AuthenticodeVerifier::verifyOpenFile(descriptor, file, QString(), options), 30000);
}

QTEST_GUILESS_MAIN(tst_SignatureCheck)
#include "tst_SignatureCheck.moc"
