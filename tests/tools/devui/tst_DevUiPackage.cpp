#include "lumet/browser/UiPackage.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

// The development page as the build packs it: the browser host reads it without a password, everything the start
// page loads is in it, and every element id that its header promises to tests is there.
class tst_DevUiPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startPageLoadsOnlyPackedFiles();
    void webChannelScriptIsPacked();
    void promisedIdsExist();

private:
    QByteArray entry(const QString& name) const
    {
        return lumet::UiPackage::readEntry(QStringLiteral(ZK_DEVUI_PACKAGE), name, QByteArray()).value_or(QByteArray());
    }

    QString m_index;
    QString m_script;
};

void tst_DevUiPackage::initTestCase()
{
    m_index = QString::fromUtf8(entry(QStringLiteral("index.html")));
    m_script = QString::fromUtf8(entry(QStringLiteral("devui.js")));
    QVERIFY(!m_index.isEmpty());
    QVERIFY(!m_script.isEmpty());
}

void tst_DevUiPackage::startPageLoadsOnlyPackedFiles()
{
    const QRegularExpression reference(QStringLiteral("(?:src|href)=\"([^\"]+)\""));
    int references = 0;
    for (auto match = reference.globalMatch(m_index); match.hasNext();) {
        const QString name = match.next().captured(1);
        // Nothing from outside the package.
        QVERIFY2(!name.contains(QLatin1Char(':')), qPrintable(name));
        QVERIFY2(!entry(name).isEmpty(), qPrintable(name));
        ++references;
    }
    QVERIFY(references >= 3);
}

void tst_DevUiPackage::webChannelScriptIsPacked()
{
    QVERIFY(entry(QStringLiteral("qwebchannel.js")).contains("QWebChannel"));
}

void tst_DevUiPackage::promisedIdsExist()
{
    // The header comment lists the ids as #id; those with <name> belong to a game's card, which the script builds
    // from the template, each as the prefix and the game's name.
    const QString header = m_index.section(QStringLiteral("-->"), 0, 0);
    const QRegularExpression promised(QStringLiteral("#([a-z]+(?:-[a-z]+)*)(-<name>)?"));
    QSet<QString> ids;
    for (auto match = promised.globalMatch(header); match.hasNext();) {
        const auto found = match.next();
        const QString id = found.captured(1);
        ids.insert(id);
        if (found.captured(2).isEmpty()) {
            QVERIFY2(m_index.contains(QStringLiteral("id=\"%1\"").arg(id)), qPrintable(id));
            continue;
        }
        const bool command = m_index.contains(QStringLiteral("data-command=\"%1\"").arg(id));
        const bool built = m_script.contains(QStringLiteral("'%1-' + name").arg(id));
        QVERIFY2(command || built, qPrintable(id));
    }
    QVERIFY(ids.size() > 30);
}

QTEST_GUILESS_MAIN(tst_DevUiPackage)
#include "tst_DevUiPackage.moc"
