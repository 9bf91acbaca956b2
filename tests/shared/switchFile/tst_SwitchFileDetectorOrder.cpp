// The detectors built so that one text selects every environment and another every update channel (see
// CMakeLists.txt): only the order in which the candidates are tried decides.

#include "shared/switchFile/environment/EnvironmentSwitchFileDetector.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFileDetector.h"

#include <QTemporaryDir>
#include <QTest>

class tst_SwitchFileDetectorOrder : public QObject
{
    Q_OBJECT

private slots:
    void firstCandidateWins_data();
    void firstCandidateWins();
};

// Each content fits all candidates of its detector, so the expected name is the candidate that has
// to be tried first: Sandbox and Beta.
void tst_SwitchFileDetectorOrder::firstCandidateWins_data()
{
    QTest::addColumn<bool>("environment");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("environment") << true << QByteArray(ZK_TEST_SWITCH_TEXT "any environment") << "Sandbox";
    QTest::newRow("update channel") << false << QByteArray(ZK_TEST_SWITCH_TEXT "any update channel") << "Beta";
}

void tst_SwitchFileDetectorOrder::firstCandidateWins()
{
    QFETCH(bool, environment);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    // A fresh folder for each row, removed with its content when the function ends.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("switch.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
    // Writes the buffered bytes to disk before the detector opens the file. Without it the
    // detector could find an empty file and give the default.
    file.close();
    // The name is absolute, so the program's folder plays no part.
    const QString name = environment ? EnvironmentSwitchFileDetector().detect(file.fileName())->getName()
                                     : UpdateChannelSwitchFileDetector().detect(file.fileName())->getName();
    QCOMPARE(name, expected);
}

QTEST_GUILESS_MAIN(tst_SwitchFileDetectorOrder)
#include "tst_SwitchFileDetectorOrder.moc"
