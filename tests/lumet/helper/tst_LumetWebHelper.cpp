#include <QProcess>
#include <QTest>

// The helper as a user might start it by hand; its runs as the engine's sub-process are in tst_BrowserHost.
class tst_LumetWebHelper : public QObject
{
    Q_OBJECT
private slots:
    void endsAtOnceWithoutProcessType_data();
    void endsAtOnceWithoutProcessType();
};

void tst_LumetWebHelper::endsAtOnceWithoutProcessType_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList {};
    QTest::newRow("engine switches but no type") << QStringList { "--lang=en-US", "--no-sandbox" };
    QTest::newRow("type only after the end of switches") << QStringList { "--", "--type=renderer" };
}

void tst_LumetWebHelper::endsAtOnceWithoutProcessType()
{
    QFETCH(QStringList, arguments);
    QProcess helper;
    helper.start(QStringLiteral(ZK_BROWSER_HELPER), arguments);
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    // -1 as the process's exit status.
    QCOMPARE(helper.exitCode(), 255);
}

QTEST_GUILESS_MAIN(tst_LumetWebHelper)
#include "tst_LumetWebHelper.moc"
