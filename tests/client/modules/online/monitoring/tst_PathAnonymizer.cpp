/*
 * Checks how a home folder inside a path is replaced by the word HOME. The table rows hand over
 * home folder, volume root and path as text, so their results do not depend on the machine; the
 * last test passes only a path and leaves the anonymizer to work with the real home folder and its
 * volume. In both, what follows the home folder, such as Games/X, is kept.
 */
#include "client/modules/online/monitoring/PathAnonymizer.h"

#include <QDir>
#include <QStorageInfo>
#include <QTest>

// Paths as telemetry carries them: the user's home folder hidden below the root of its volume.
class tst_PathAnonymizer : public QObject
{
    Q_OBJECT

private slots:
    void anonymizing_data();
    void anonymizing();
    void ownHomeFolder();
};

void tst_PathAnonymizer::anonymizing_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("volumeRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString home = QStringLiteral("/home/player");
    QTest::newRow("below home, home on the root volume") << home << "/"
                                                         << "/home/player/Games/X"
                                                         << "/HOME/Games/X";
    // The root /home lacks a closing separator, so one has to be put between it and HOME. Simply
    // joining them would turn this path into /homeHOME/Games/X.
    QTest::newRow("home on a volume mounted on a folder keeps a separator after the root") << home << "/home"
                                                                                           << "/home/player/Games/X"
                                                                                           << "/home/HOME/Games/X";
    // Here the root already ends with a separator, and adding another would give /home//HOME/X.
    QTest::newRow("mount root given with its separator") << home << "/home/"
                                                         << "/home/player/X"
                                                         << "/home/HOME/X";
    QTest::newRow("the home folder itself") << home << "/"
                                            << "/home/player"
                                            << "/HOME";
    QTest::newRow("home with a closing separator") << "/home/player/"
                                                   << "/"
                                                   << "/home/player/X"
                                                   << "/HOME/X";
    QTest::newRow("outside home") << home << "/"
                                  << "/opt/games/X"
                                  << "/opt/games/X";
    // A match has to end at a separator or at the end of the path. Replacing the bare text
    // /home/player would give /HOME2/X here.
    QTest::newRow("a folder that only starts like home") << home << "/"
                                                         << "/home/player2/X"
                                                         << "/home/player2/X";
    QTest::newRow("home in the middle of a path") << home << "/"
                                                  << "/mnt/backup/home/player/save"
                                                  << "/mnt/backup/HOME/save";
    QTest::newRow("home twice") << home << "/"
                                << "/home/player/link/home/player"
                                << "/HOME/link/HOME";
    // With / as the home folder, every separator would count as a match, so the path has to stay
    // as it is.
    QTest::newRow("home is the root: nothing to hide") << "/"
                                                       << "/"
                                                       << "/games/X"
                                                       << "/games/X";
    QTest::newRow("no volume root known: the file system's root") << home << ""
                                                                  << "/home/player/X"
                                                                  << "/HOME/X";
    QTest::newRow("case counts") << home << "/"
                                 << "/HOME/Player/X"
                                 << "/HOME/Player/X";
}

void tst_PathAnonymizer::anonymizing()
{
    QFETCH(QString, home);
    QFETCH(QString, volumeRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    QCOMPARE(PathAnonymizer::anonymizePath(path, home, volumeRoot), expected);
}

void tst_PathAnonymizer::ownHomeFolder()
{
    // Whatever volume holds this user's home, the home folder's name never reaches telemetry.
    const QString home = QDir::homePath();
    // A home folder equal to the root is left as it is, as the table shows, so the checks below
    // could not hold. QSKIP leaves the function here.
    if (home == QDir::rootPath())
        QSKIP("the home folder is the root");
    const QString anonymized = PathAnonymizer::anonymizePath(home + QStringLiteral("/Games/X"));
    // The closing separator limits the search to the whole folder name, so a longer name that
    // merely starts like it does not fail the check.
    QVERIFY2(!anonymized.contains(home + QLatin1Char('/')), qPrintable(anonymized));
    QVERIFY2(anonymized.endsWith(QStringLiteral("/HOME/Games/X")), qPrintable(anonymized));
    QVERIFY(anonymized.startsWith(QStorageInfo(home).rootPath()));
}

QTEST_GUILESS_MAIN(tst_PathAnonymizer)
#include "tst_PathAnonymizer.moc"
