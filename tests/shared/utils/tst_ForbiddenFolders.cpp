#include "shared/utils/ForbiddenFolders.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The forbidden folders of a user this process only knows by the home folder, as the launcher service judges
// for its callers: the desktop's default folders below that home, not this process's environment.
class tst_ForbiddenFolders : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void judgesForAnotherUsersHome_data();
    void judgesForAnotherUsersHome();

private:
    const QString m_home = QDir::temp().filePath(QStringLiteral("otherHome/user"));
};

void tst_ForbiddenFolders::initTestCase()
{
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Games")));
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/Music")));
    QVERIFY(QDir().mkpath(m_home + QStringLiteral("/.local/share")));
    // A link out of the home into a system tree is judged by where it leads.
    QVERIFY(QFile::link(QStringLiteral("/usr"), m_home + QStringLiteral("/Games/system")));
}

void tst_ForbiddenFolders::judgesForAnotherUsersHome_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("verdict");

    QTest::newRow("the home itself") << "" << int(ForbiddenFolders::ForbiddenDirectory);
    QTest::newRow("a game below the home") << "Games/Game" << int(ForbiddenFolders::Allowed);
    QTest::newRow("the music folder") << "Music" << int(ForbiddenFolders::ForbiddenTree);
    QTest::newRow("below the music folder") << "Music/Game" << int(ForbiddenFolders::ForbiddenTree);
    QTest::newRow("the pictures folder, missing yet") << "Pictures/Game" << int(ForbiddenFolders::ForbiddenTree);
    QTest::newRow("the documents folder") << "Documents" << int(ForbiddenFolders::ForbiddenDirectory);
    QTest::newRow("below the documents folder") << "Documents/Game" << int(ForbiddenFolders::Allowed);
    QTest::newRow("the data folder") << ".local/share" << int(ForbiddenFolders::ForbiddenDirectory);
    QTest::newRow("below the data folder") << ".local/share/Game" << int(ForbiddenFolders::Allowed);
    QTest::newRow("the application menu") << ".local/share/applications/x" << int(ForbiddenFolders::ForbiddenTree);
    QTest::newRow("a link into a system tree") << "Games/system/Game" << int(ForbiddenFolders::ForbiddenTree);
    QTest::newRow("the folder of the home") << ".." << int(ForbiddenFolders::ForbiddenDirectory);
}

void tst_ForbiddenFolders::judgesForAnotherUsersHome()
{
    QFETCH(QString, relative);
    QFETCH(int, verdict);
    const ForbiddenFolders folders(ForbiddenFolders::defaultPlaces(m_home));
    const QString path = relative.isEmpty() ? m_home : m_home + QLatin1Char('/') + relative;
    QCOMPARE(int(folders.judge(path)), verdict);
}

QTEST_GUILESS_MAIN(tst_ForbiddenFolders)
#include "tst_ForbiddenFolders.moc"
