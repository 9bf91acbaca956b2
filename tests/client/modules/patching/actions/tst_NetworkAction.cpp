/*
 * Resolves references from a manifest against the patch base through NetworkAction::resolveUrl()
 * and checks which are accepted and which refused. Each row gives a base, a reference and the full
 * URL expected, and one test function compares them as encoded text. No request is sent.
 */
#include "client/modules/patching/actions/NetworkAction.h"

#include <QTest>

using Modules::Patching::NetworkAction;

class tst_NetworkAction : public QObject
{
    Q_OBJECT

private slots:
    void resolvesManifestReferences_data();
    void resolvesManifestReferences();
};

void tst_NetworkAction::resolvesManifestReferences_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("reference");
    // Empty: refused.
    QTest::addColumn<QString>("resolved");

    // The closing slash matters: without it a relative reference would replace "live" instead of
    // going below it.
    const QString base = "https://patch.example.com/zq/live/";
    QTest::newRow("relative") << base << "files/a%20b.pak"
                              << "https://patch.example.com/zq/live/files/a%20b.pak";
    QTest::newRow("rooted") << base << "/other/a.pak"
                            << "https://patch.example.com/other/a.pak";
    // Host names are compared without regard to case, and the result has the host in lower case.
    QTest::newRow("https on the patch host") << base << "https://PATCH.example.com/cdn/a.pak"
                                             << "https://patch.example.com/cdn/a.pak";
    // Port 443 is the default for https, so naming it is no difference, yet it stays in the
    // result.
    QTest::newRow("https on the patch host's port") << base << "https://patch.example.com:443/a.pak"
                                                    << "https://patch.example.com:443/a.pak";
    QTest::newRow("http on the patch host") << base << "http://patch.example.com/a.pak"
                                            << "";
    QTest::newRow("https on another host") << base << "https://evil.example.net/a.pak"
                                           << "";
    // The whole host name has to match, not just its ending.
    QTest::newRow("https on a host that ends like it") << base << "https://evilpatch.example.com/a.pak"
                                                       << "";
    QTest::newRow("https on another port") << base << "https://patch.example.com:8443/a.pak"
                                           << "";
    QTest::newRow("user information") << base << "https://user@patch.example.com/a.pak"
                                      << "";
    // Such a reference takes https from the base, so only its host gives it away.
    QTest::newRow("scheme-relative to another host") << base << "//evil.example.net/a.pak"
                                                     << "";
    QTest::newRow("another scheme") << base << "file:///etc/passwd"
                                    << "";
    QTest::newRow("relative to a plain test server") << "http://127.0.0.1:8080/patch/"
                                                     << "a.pak"
                                                     << "http://127.0.0.1:8080/patch/a.pak";
    // Going from http to https on the same host and port is allowed, while the opposite direction
    // is refused above.
    QTest::newRow("https on the plain test server's port") << "http://127.0.0.1:8080/patch/"
                                                           << "https://127.0.0.1:8080/a.pak"
                                                           << "https://127.0.0.1:8080/a.pak";
    QTest::newRow("no patch base") << ""
                                   << "a.pak"
                                   << "";
}

void tst_NetworkAction::resolvesManifestReferences()
{
    QFETCH(QString, base);
    QFETCH(QString, reference);
    QFETCH(QString, resolved);

    const QUrl url = NetworkAction::resolveUrl(QUrl(base), QUrl(reference, QUrl::TolerantMode));
    // A refused reference gives an empty URL, whose text is the empty string of those rows.
    QCOMPARE(url.toString(QUrl::FullyEncoded), resolved);
}

QTEST_GUILESS_MAIN(tst_NetworkAction)
#include "tst_NetworkAction.moc"
