/*
 * Makes throwaway authorities, certificates and signatures in a temporary folder and lets openssl
 * and AuthenticodeVerifier judge them. Each signing test follows the same order: an authority
 * first, then the certificates it issues, then the signature over a program file, then the check.
 * Negative cases stand beside the positive ones, so a check that accepted everything would fail
 * here. The last test covers how runTool() reports tools that fail or do not start.
 */
#include "tests/common/TestSigning.h"

#include "shared/platform/SignatureCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Lets the enumeration travel through the test table's columns and QFETCH.
Q_DECLARE_METATYPE(TestSigning::Validity)

// The signing fixture itself: what it makes must pass or fail openssl's own checks as asked for.
class tst_TestSigning : public QObject
{
    Q_OBJECT
private slots:
    void chainHoldsOnlyWhileEverythingIsCurrent_data();
    void chainHoldsOnlyWhileEverythingIsCurrent();
    void signsIntoTheSignatureFile();
    void signsAsThePublisherTheProgramsTrust();
    void reportsAFailingTool();
};

void tst_TestSigning::chainHoldsOnlyWhileEverythingIsCurrent_data()
{
    QTest::addColumn<TestSigning::Validity>("authority");
    QTest::addColumn<TestSigning::Validity>("leaf");
    QTest::addColumn<bool>("valid");

    const auto current = TestSigning::Validity::Current;
    const auto expired = TestSigning::Validity::Expired;
    QTest::newRow("both current") << current << current << true;
    // One expired link is enough to break the chain, whichever end it is at.
    QTest::newRow("expired authority") << expired << current << false;
    QTest::newRow("expired certificate") << current << expired << false;
}

void tst_TestSigning::chainHoldsOnlyWhileEverythingIsCurrent()
{
    QFETCH(TestSigning::Validity, authority);
    QFETCH(TestSigning::Validity, leaf);
    QFETCH(bool, valid);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TestSigning signing(dir.path());
    QVERIFY(signing.makeAuthority(QStringLiteral("authority"), QStringLiteral("/CN=Test Authority"), authority));
    QVERIFY(
        signing.issue(QStringLiteral("maker"), QStringLiteral("authority"), QStringLiteral("/O=Maker/CN=Maker"), leaf));
    // Announced before the call that warns. QtTest fails the row if the message never comes, so
    // this also checks the reason for the refusal.
    if (!valid)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("certificate has expired")));
    // The file names are relative, so openssl has to run in the signing folder to find them. A
    // refused certificate makes the tool fail, which arrives here as false.
    QCOMPARE(signing.openssl({ QStringLiteral("verify"),
                 QStringLiteral("-CAfile"),
                 QStringLiteral("authority.pem"),
                 QStringLiteral("maker.pem") }),
        valid);
}

void tst_TestSigning::signsIntoTheSignatureFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TestSigning signing(dir.path());
    QVERIFY(signing.makeAuthority(QStringLiteral("authority")));
    QVERIFY(signing.issue(QStringLiteral("maker"), QStringLiteral("authority"), QStringLiteral("/CN=Maker")));
    QVERIFY(signing.issue(QStringLiteral("other"), QStringLiteral("authority"), QStringLiteral("/CN=Other")));
    // The blanks show that the path reaches the tool as one argument.
    QFile program(signing.filePath(QStringLiteral("program with spaces")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("program bytes");
    program.close();

    QVERIFY(signing.sign(program.fileName(), QStringLiteral("maker")));
    QVERIFY(signing.sign(program.fileName(), QStringLiteral("other"), true));
    // Runs after both signing calls, so the signature file has to verify as the second one left
    // it. The signature is detached: -content supplies the signed bytes and -binary keeps them
    // untranslated. Without -purpose any, openssl would ask for certificates fit for signing mail.
    QVERIFY(signing.openssl({ QStringLiteral("cms"),
        QStringLiteral("-verify"),
        QStringLiteral("-binary"),
        QStringLiteral("-inform"),
        QStringLiteral("DER"),
        QStringLiteral("-in"),
        program.fileName() + QStringLiteral(".sig"),
        QStringLiteral("-content"),
        program.fileName(),
        QStringLiteral("-CAfile"),
        QStringLiteral("authority.pem"),
        QStringLiteral("-purpose"),
        QStringLiteral("any"),
        QStringLiteral("-out"),
        QStringLiteral("content.out") }));
}

void tst_TestSigning::signsAsThePublisherTheProgramsTrust()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TestSigning signing(dir.path());
    QVERIFY(signing.makeTrustedPublisher());
    // The trusted authority is passed on through the process environment, where the verifier's
    // side can pick it up.
    QCOMPARE(qEnvironmentVariable("ZK_TRUSTED_CA_FILE"), signing.certificatePath(QStringLiteral("ca")));
    QFile program(signing.filePath(QStringLiteral("program")));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("program bytes");
    program.close();
    // The unsigned program must fail while the authority is already in place; then the later
    // success can only come from the signature.
    QVERIFY(!AuthenticodeVerifier::verifyFile(program.fileName(), QString()));

    QVERIFY(signing.signAsPublisher(program.fileName()));
    QVERIFY(AuthenticodeVerifier::verifyFile(program.fileName(), QString()));
}

void tst_TestSigning::reportsAFailingTool()
{
    // The pattern is anchored at the tool's name, so the warning has to say which tool failed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^false .*failed")));
    QVERIFY(!TestSigning::runTool(QStringLiteral("false"), {}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed")));
    // A tool that cannot start counts as failed, just like one that ends with an error code.
    QVERIFY(!TestSigning::runTool(QStringLiteral("/nonexistent/tool"), {}));
    QVERIFY(TestSigning::runTool(QStringLiteral("true"), {}));
}

QTEST_GUILESS_MAIN(tst_TestSigning)
#include "tst_TestSigning.moc"
