/*
 * Checks two halves of finding a CDN edge server: picking host names of the edge domain out of a
 * response header, and turning such a name into an address. The first half goes through
 * candidateHosts, a plain static call compared row by row. The second goes through a resolver
 * object, which needs its domain set before resolve is called and answers later with a signal.
 */
#include "client/modules/patching/workers/CdnEdgeResolver.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>

using Modules::Patching::CdnEdgeResolver;

class tst_CdnEdgeResolver : public QObject
{
    Q_OBJECT

private slots:
    void candidates_data();
    void candidates();
    void resolves_data();
    void resolves();
};

void tst_CdnEdgeResolver::candidates_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("hosts");

    const QString domain = "akamaitechnologies.com";
    QTest::newRow("edge host") << "TCP_HIT from a23-1-2-3.deploy.akamaitechnologies.com (AkamaiGHost/10.1) (-)"
                               << QStringList { "a23-1-2-3.deploy.akamaitechnologies.com" };
    // Hosts match whatever their case and are returned in lower case.
    QTest::newRow("letter case") << "TCP_MISS from A1.Deploy.AkamaiTechnologies.COM"
                                 << QStringList { "a1.deploy.akamaitechnologies.com" };
    QTest::newRow("the domain itself") << "akamaitechnologies.com" << QStringList { "akamaitechnologies.com" };
    // The domain has to begin at a label boundary; a bare comparison of endings would accept this
    // name.
    QTest::newRow("domain inside a label") << "TCP_HIT from evilakamaitechnologies.com" << QStringList();
    QTest::newRow("domain followed by more labels")
        << "TCP_HIT from a1.akamaitechnologies.com.evil.example" << QStringList();
    QTest::newRow("operator's name alone") << "TCP_HIT from akamai.evil.example" << QStringList();
    // A word with a slash in it is dropped whole: the valid name before the slash is not salvaged.
    QTest::newRow("no host name") << "TCP_HIT from a1.akamaitechnologies.com/x" << QStringList();
    QTest::newRow("several, in order") << "a.akamaitechnologies.com  b.akamaitechnologies.com"
                                       << QStringList { "a.akamaitechnologies.com", "b.akamaitechnologies.com" };
    QTest::newRow("empty") << "" << QStringList();
}

void tst_CdnEdgeResolver::candidates()
{
    QFETCH(QString, header);
    QFETCH(QStringList, hosts);

    QCOMPARE(CdnEdgeResolver::candidateHosts(header, "akamaitechnologies.com"), hosts);
}

void tst_CdnEdgeResolver::resolves_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("found");

    // The loopback name of every machine stands in for the edge domain.
    QTest::newRow("resolvable") << "TCP_HIT from localhost (Ghost)" << true;
    QTest::newRow("nothing in the domain") << "TCP_HIT from example.com" << false;
}

void tst_CdnEdgeResolver::resolves()
{
    QFETCH(QString, header);
    QFETCH(bool, found);

    CdnEdgeResolver resolver;
    // The domain itself counts as a host in it, so localhost can serve as both.
    resolver.setEdgeDomain("localhost");
    QSignalSpy resolved(&resolver, &CdnEdgeResolver::resolved);
    resolver.resolve(header);
    // Never from inside the call: the main thread does not wait for a name server.
    QCOMPARE(resolved.size(), 0);
    // The signal comes for both rows: a header without a usable host is answered with an empty
    // address, not with silence.
    QTRY_COMPARE(resolved.size(), 1);
    const QString address = resolved.first().first().toString();
    if (found)
        QVERIFY2(QHostAddress(address).isLoopback(), qPrintable(address));
    else
        QCOMPARE(address, QString());
}

QTEST_GUILESS_MAIN(tst_CdnEdgeResolver)
#include "tst_CdnEdgeResolver.moc"
