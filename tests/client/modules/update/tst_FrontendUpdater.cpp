/*
 * Swaps web UI packages in a temporary folder and checks that the folder ends up with either the
 * new package and its version or the state before. The first test lays out package, version
 * record, backup and update file, calls applyUpdate() and compares signals and files. The second
 * checks which of two packages is loaded, the user's own or the one shipped with the client, and
 * whether the own one is kept. Both are driven by data rows and share the small file helpers,
 * which report a failure through their result.
 */
#include "client/modules/update/FrontendUpdater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray oldPackage = QByteArrayLiteral("the package in use");
const QByteArray newPackage = QByteArrayLiteral("the new package");

// Replaces what the file held. The result is true only if the whole content was written, so a
// caller can wrap it in QVERIFY.
bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that is missing gives the same empty result as an empty one, so the cases ask for
// existence separately where it matters.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

// The swap of the web UI package in a folder of the test's: each case starts from what lies there and checks
// what lies there after the swap, and its outcome.
class tst_FrontendUpdater : public QObject
{
    Q_OBJECT
private slots:
    void swapsOrKeepsThePrevious_data();
    void swapsOrKeepsThePrevious();
    void loadsTheNewerPackage_data();
    void loadsTheNewerPackage();
};

void tst_FrontendUpdater::swapsOrKeepsThePrevious_data()
{
    QTest::addColumn<bool>("packageBefore");
    QTest::addColumn<bool>("staleBackup");
    QTest::addColumn<bool>("validUpdate");
    QTest::addColumn<bool>("versionWritable");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QByteArray>("packageAfter");
    QTest::addColumn<QString>("versionAfter");

    QTest::newRow("no package before") << false << false << true << true << true << newPackage << "6.0";
    QTest::newRow("package replaced, version recorded") << true << false << true << true << true << newPackage << "6.0";
    QTest::newRow("a stale temporary package does not block")
        << true << true << true << true << true << newPackage << "6.0";
    // The package is already replaced when the record fails, so it has to be put back: version 5.0
    // must not stand beside the new content.
    QTest::newRow("version write fails: the previous package is back")
        << true << false << true << false << false << oldPackage << "5.0";
    // There is nothing to put back, so the new package has to go too. A package without a version
    // record must not remain.
    QTest::newRow("version write fails without a previous package: none")
        << false << false << true << false << false << QByteArray() << "";
    // The hash is checked before the swap, so the old package and its version are untouched.
    QTest::newRow("new package with the wrong hash: the previous stays")
        << true << false << false << true << false << oldPackage << "5.0";
}

void tst_FrontendUpdater::swapsOrKeepsThePrevious()
{
    QFETCH(bool, packageBefore);
    QFETCH(bool, staleBackup);
    QFETCH(bool, validUpdate);
    QFETCH(bool, versionWritable);
    QFETCH(bool, completed);
    QFETCH(QByteArray, packageAfter);
    QFETCH(QString, versionAfter);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString package = folder.filePath(Update::FrontendUpdater::packageFileName);
    const QString version = folder.filePath(Update::FrontendUpdater::versionFileName);
    const QString backup = folder.filePath(Update::FrontendUpdater::backupFileName);
    const QString update = folder.filePath(Update::FrontendUpdater::updateFileName);
    if (packageBefore) {
        QVERIFY(write(package, oldPackage));
        QVERIFY(write(version, "5.0"));
    }
    if (staleBackup)
        QVERIFY(write(backup, "left by an interrupted swap"));
    // A folder in the record's place: the record cannot be written, by root neither.
    if (!versionWritable) {
        // The file goes first, as mkpath() cannot make a folder where a file of that name lies.
        // The inner folder keeps the outer one from being empty, so it cannot simply be removed to
        // make room.
        QFile::remove(version);
        QVERIFY(QDir().mkpath(version + "/occupied"));
    }
    QVERIFY(write(update, validUpdate ? newPackage : QByteArrayLiteral("damaged")));

    Update::FrontendUpdater updater(folder.path());
    Update::UpdateInfo info;
    info.kind = Update::UpdateInfo::FrontendPackage;
    // Computed from the new package in every row. An update file holding "damaged" therefore
    // cannot match it.
    info.hash = QCryptographicHash::hash(newPackage, QCryptographicHash::Sha512).toHex();
    info.version = "6.0";
    updater.setUpdateInfo(info);
    // The spies are connected before the call and read right after it with no event loop between,
    // so the outcome has to be signalled before applyUpdate() returns.
    QSignalSpy completedSpy(&updater, &Update::Updater::updateCompleted);
    QSignalSpy failedSpy(&updater, &Update::Updater::updateFailed);
    updater.applyUpdate();

    // Exactly one of the two signals, and once: a swap that fails and is undone must not report
    // completion as well.
    QCOMPARE(completedSpy.count(), completed ? 1 : 0);
    QCOMPARE(failedSpy.count(), completed ? 0 : 1);
    QCOMPARE(QFile::exists(package), !packageAfter.isEmpty());
    QCOMPARE(read(package), packageAfter);
    // Where the record could not be written, a folder made by the test lies in its place and there
    // is no version to read.
    if (versionWritable)
        QCOMPARE(Update::FrontendUpdater::userPackageVersion(folder.path()), versionAfter);
    QVERIFY(!QFile::exists(backup));
    // The update file is used up by a completed swap. After a failure it may be there or not.
    QVERIFY(!QFile::exists(update) || !completed);
}

void tst_FrontendUpdater::loadsTheNewerPackage_data()
{
    QTest::addColumn<QString>("ownVersion");
    QTest::addColumn<QString>("shippedVersion");
    QTest::addColumn<bool>("loadsOwn");
    QTest::addColumn<bool>("ownStays");

    QTest::newRow("no own package") << ""
                                    << "5.0" << false << false;
    QTest::newRow("own package newer") << "5.2"
                                       << "5.1" << true << true;
    // The shipped 6.0 is newer than the own 5.1, so the own package is outdated and is removed
    // together with its record.
    QTest::newRow("shipped package newer, as after a client update") << "5.1"
                                                                     << "6.0" << false << false;
    // 5.1 and 5.1.0 are equal. The shipped package is loaded on a tie, but the own one is not
    // older and so stays.
    QTest::newRow("both the same") << "5.1"
                                   << "5.1.0" << false << true;
    // Without a shipped version there is nothing to compare with, and the own package is
    // preferred.
    QTest::newRow("shipped version never recorded") << "5.1"
                                                    << "" << true << true;
}

void tst_FrontendUpdater::loadsTheNewerPackage()
{
    QFETCH(QString, ownVersion);
    QFETCH(QString, shippedVersion);
    QFETCH(bool, loadsOwn);
    QFETCH(bool, ownStays);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Nothing is created at this path. The test compares which path is returned and does not open
    // it.
    const QString shipped = QStringLiteral("/opt/zerkan/resources/frontend.pak");
    const QString own = folder.filePath(Update::FrontendUpdater::packageFileName);
    if (!ownVersion.isEmpty()) {
        QVERIFY(write(own, newPackage));
        QVERIFY(write(folder.filePath(Update::FrontendUpdater::versionFileName), ownVersion.toUtf8()));
    }

    // Path and version are asked for separately and have to agree on the same package, or the
    // client would report a version it has not loaded.
    QCOMPARE(
        Update::FrontendUpdater::activePackagePath(shipped, shippedVersion, folder.path()), loadsOwn ? own : shipped);
    QCOMPARE(Update::FrontendUpdater::activePackageVersion(shippedVersion, folder.path()),
        loadsOwn ? ownVersion : shippedVersion);
    QCOMPARE(QFile::exists(own), ownStays);
    QCOMPARE(QFile::exists(folder.filePath(Update::FrontendUpdater::versionFileName)), ownStays);
}

// The updater needs no windows, so the test runs with a plain QCoreApplication and without a
// display.
QTEST_GUILESS_MAIN(tst_FrontendUpdater)
#include "tst_FrontendUpdater.moc"
