/*
 * Feeds small ini files to lumet::DevelopmentSettings and checks which values come out and which
 * files count at all. Most cases hand read() a path in a shared temporary folder and look at how
 * it takes the text. The last one goes through load(), which is given a program and a config
 * folder and the kind of build and finds the file itself; there a port of 9222 shows that the file
 * was used and 0 that it was not.
 */
#include "lumet/browser/DevelopmentSettings.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Truncating matters because the rows of one test reuse the same path: a shorter text would
// otherwise keep the tail of the longer one before it. The permissions are set last and
// explicitly, so the process's umask has no say in them. False if any of the steps fails.
bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size()
        && file.setPermissions(permissions);
}

const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

}

class tst_DevelopmentSettings : public QObject
{
    Q_OBJECT
private slots:
    void readsTheGeneralSection_data();
    void readsTheGeneralSection();
    void valuesAreCutAt1023Characters();
    void aMissingFileGivesTheDefaults();
    void onlyTrustedLocationsOfADevelopmentBuildCount_data();
    void onlyTrustedLocationsOfADevelopmentBuildCount();

private:
    // Shared by the cases that call read(); the one for load() makes a folder of its own for each
    // row.
    QTemporaryDir m_folder;
};

// Each row states all four expected values. Where the file sets nothing usable, these are the
// defaults: port 0, both flags false and an empty URL.
void tst_DevelopmentSettings::readsTheGeneralSection_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("devTools");
    QTest::addColumn<bool>("commandLine");
    QTest::addColumn<QString>("url");

    QTest::newRow("port") << QByteArray("[GENERAL]\nremoteDebugPort=9222\n") << 9222 << false << false << QString();
    // The quotes keep the blanks in the value, so the number parser meets them; it passes over
    // blanks and sign and yields 9222.
    QTest::newRow("port with leading blanks and a sign")
        << QByteArray("[GENERAL]\nremoteDebugPort=\"  +9222\"\n") << 9222 << false << false << QString();
    // Parsing stops at the first letter and keeps the digits before it.
    QTest::newRow("port with letters after the digits")
        << QByteArray("[GENERAL]\nremoteDebugPort=9222abc\n") << 9222 << false << false << QString();
    QTest::newRow("port of letters only")
        << QByteArray("[GENERAL]\nremoteDebugPort=abc\n") << 0 << false << false << QString();
    QTest::newRow("empty port") << QByteArray("[GENERAL]\nremoteDebugPort=\n") << 0 << false << false << QString();
    // 99999999999 is above 2147483647, the largest 32-bit int. The result must be 0, not a wrapped
    // or clamped number.
    QTest::newRow("port beyond the int range")
        << QByteArray("[GENERAL]\nremoteDebugPort=99999999999\n") << 0 << false << false << QString();
    // Only the exact lower-case word switches a flag on; the next two rows show TRUE, True and
    // true1 leaving it off.
    QTest::newRow("flags exactly true") << QByteArray("[GENERAL]\nenableDevTools=true\nenableCommandlineArgs=true\n")
                                        << 0 << true << true << QString();
    QTest::newRow("flags in other letter case")
        << QByteArray("[GENERAL]\nenableDevTools=TRUE\nenableCommandlineArgs=True\n") << 0 << false << false
        << QString();
    QTest::newRow("flag with more text") << QByteArray("[GENERAL]\nenableDevTools=true1\n") << 0 << false << false
                                         << QString();
    // Section and key are found in any letter case, and the blanks around the equals sign are not
    // part of the value.
    QTest::newRow("names without regard to case") << QByteArray("[general]\nURL = lumet://frontend/dev.html\n") << 0
                                                  << false << false << QStringLiteral("lumet://frontend/dev.html");
    QTest::newRow("keys of another section")
        << QByteArray("[OTHER]\nremoteDebugPort=9222\nenableDevTools=true\n") << 0 << false << false << QString();
    // The GENERAL section is present but empty: the port behind the next header must not be
    // credited to it.
    QTest::newRow("section ends at the next")
        << QByteArray("[GENERAL]\n[OTHER]\nremoteDebugPort=9222\n") << 0 << false << false << QString();
    QTest::newRow("no section header") << QByteArray("remoteDebugPort=9222\n") << 0 << false << false << QString();
    QTest::newRow("not an ini file") << QByteArray("\x01\x02\xff garbage = [") << 0 << false << false << QString();
}

void tst_DevelopmentSettings::readsTheGeneralSection()
{
    QFETCH(QByteArray, content);
    const QString path = m_folder.filePath(QStringLiteral("read.ini"));
    QVERIFY(writeFile(path, content, ownerOnly));
    const lumet::DevelopmentSettings settings = lumet::DevelopmentSettings::read(path);
    QTEST(settings.remoteDebugPort, "port");
    QTEST(settings.enableDevTools, "devTools");
    QTEST(settings.enableCommandlineArgs, "commandLine");
    QTEST(settings.url, "url");
}

// An overlong value is shortened, not rejected: of 2000 characters the first 1023 remain.
void tst_DevelopmentSettings::valuesAreCutAt1023Characters()
{
    const QString path = m_folder.filePath(QStringLiteral("long.ini"));
    QVERIFY(writeFile(path, "[GENERAL]\nlayout=" + QByteArray(2000, 'x') + "\n", ownerOnly));
    QCOMPARE(lumet::DevelopmentSettings::read(path).layout, QString(1023, QLatin1Char('x')));
}

void tst_DevelopmentSettings::aMissingFileGivesTheDefaults()
{
    const lumet::DevelopmentSettings settings
        = lumet::DevelopmentSettings::read(m_folder.filePath(QStringLiteral("absent.ini")));
    QCOMPARE(settings.remoteDebugPort, 0);
    QVERIFY(!settings.enableCommandlineArgs);
    QVERIFY(settings.uiPackagePath.isEmpty());
}

// The file's text is the same in each row, so the expected port depends only on the build, the
// folder, the permissions and whether the file is a link.
void tst_DevelopmentSettings::onlyTrustedLocationsOfADevelopmentBuildCount_data()
{
    QTest::addColumn<bool>("developmentBuild");
    QTest::addColumn<QString>("fileIn");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("asLink");
    QTest::addColumn<int>("port");

    // Read access for group and others is enough to rule the file out in the config folder; no
    // write access is needed for that.
    const int openToOthers = int(ownerOnly | QFile::ReadGroup | QFile::ReadOther);
    QTest::newRow("program folder, development") << true << "program" << int(ownerOnly) << false << 9222;
    QTest::newRow("program folder, release") << false << "program" << int(ownerOnly) << false << 0;
    QTest::newRow("config folder, owner only") << true << "config" << int(ownerOnly) << false << 9222;
    QTest::newRow("config folder, release") << false << "config" << int(ownerOnly) << false << 0;
    QTest::newRow("config folder, readable by others") << true << "config" << openToOthers << false << 0;
    // The link's target is a regular file for the owner only, so being a link is the only reason
    // left to refuse it.
    QTest::newRow("config folder, a link") << true << "config" << int(ownerOnly) << true << 0;
    QTest::newRow("working folder only") << true << "working" << int(ownerOnly) << false << 0;
}

void tst_DevelopmentSettings::onlyTrustedLocationsOfADevelopmentBuildCount()
{
    QFETCH(bool, developmentBuild);
    QFETCH(QString, fileIn);
    QFETCH(int, permissions);
    QFETCH(bool, asLink);

    // A fresh tree for each row, so that no file of an earlier row can be found by mistake.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const lumet::DevelopmentSettings::Locations locations { root.filePath(QStringLiteral("program")),
        root.filePath(QStringLiteral("config")) };
    // The folders exist in each row, even those without the file, so a missing folder is not what
    // makes a row yield 0.
    for (const char* folder : { "program", "config", "working", "elsewhere" })
        QVERIFY(QDir(root.path()).mkpath(QString::fromLatin1(folder)));
    const QString fileName = lumet::DevelopmentSettings::fileName;
    const QString target = root.filePath(fileIn + QLatin1Char('/') + fileName);
    const QByteArray content("[GENERAL]\nremoteDebugPort=9222\n");
    if (asLink) {
        const QString real = root.filePath(QStringLiteral("elsewhere/") + fileName);
        QVERIFY(writeFile(real, content, QFile::Permissions(permissions)));
        QVERIFY(QFile::link(real, target));
    } else {
        QVERIFY(writeFile(target, content, QFile::Permissions(permissions)));
    }
    // The working folder is whatever the starter chose: it must never count.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath(QStringLiteral("working"))));
    const lumet::DevelopmentSettings settings = lumet::DevelopmentSettings::load(developmentBuild, locations);
    // Restored before the check, because a failing QTEST returns at once and would leave the
    // process in a folder that is about to be removed.
    QDir::setCurrent(previous);
    QTEST(settings.remoteDebugPort, "port");
}

QTEST_GUILESS_MAIN(tst_DevelopmentSettings)
#include "tst_DevelopmentSettings.moc"
