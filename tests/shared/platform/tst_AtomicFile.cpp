#include "shared/platform/AtomicFile.h"

#include "tests/common/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

const QByteArray firstName = QByteArrayLiteral("package");
const QByteArray secondName = QByteArrayLiteral("package.version");
// The first file's new content comes as a file of its own, as a download does; the second's as bytes.
const QByteArray firstSource = QByteArrayLiteral("package.update");
const QByteArray oldFirst = QByteArrayLiteral("the package in use");
const QByteArray oldSecond = QByteArrayLiteral("5.0");
const QByteArray newFirst = QByteArrayLiteral("the new package");
const QByteArray newSecond = QByteArrayLiteral("6.0");

// The calls between which a swap changes what lies in its folder; the kernel names them so.
const QStringList steps = { QStringLiteral("write"),
    QStringLiteral("fsync"),
    QStringLiteral("linkat"),
    QStringLiteral("renameat"),
    QStringLiteral("renameat2"),
    QStringLiteral("unlinkat") };

bool write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

AtomicFile::Replacement firstReplacement()
{
    AtomicFile::Replacement replacement;
    replacement.name = firstName;
    replacement.source = firstSource;
    return replacement;
}

AtomicFile::Replacement secondReplacement()
{
    AtomicFile::Replacement replacement;
    replacement.name = secondName;
    replacement.content = newSecond;
    return replacement;
}

// The child: swaps the pair in the folder it is given; exit code 0 once both are in place.
int swapPair(int, char**)
{
    const QString folder = ChildProcess::ownArguments().value(0);
    return AtomicFile::replaceBoth(folder, firstReplacement(), secondReplacement()) ? 0 : 1;
}

}

// Two files replaced as one: whoever reads after settling finds both new or both old, whatever ended the writer.
class tst_AtomicFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void pairSurvivesAKillAtEveryStep();
    void refusedPairStaysAsItWas_data();
    void refusedPairStaysAsItWas();

private:
    QString path(const QByteArray& name) const { return m_folder->filePath(QString::fromLatin1(name)); }
    void layOldPair();
    // Checks that the folder holds one whole pair and nothing of a swap; true when it is the new pair.
    bool checkOnePair(const QString& context);

    QScopedPointer<QTemporaryDir> m_folder;
};

void tst_AtomicFile::init()
{
    m_folder.reset(new QTemporaryDir);
    QVERIFY(m_folder->isValid());
}

void tst_AtomicFile::layOldPair()
{
    QVERIFY(write(path(firstName), oldFirst));
    QVERIFY(write(path(secondName), oldSecond));
    QVERIFY(write(path(firstSource), newFirst));
}

bool tst_AtomicFile::checkOnePair(const QString& context)
{
    const QByteArray first = read(path(firstName));
    const QByteArray second = read(path(secondName));
    const bool isNew = first == newFirst && second == newSecond;
    const bool isOld = first == oldFirst && second == oldSecond;
    [&] {
        QVERIFY2(isNew || isOld, qPrintable(QStringLiteral("%1: %2 beside %3").arg(context, first, second)));
        QStringList expected = { QString::fromLatin1(firstName), QString::fromLatin1(secondName) };
        // The new first file is the source renamed: it stays only while the old pair does.
        if (isOld)
            expected << QString::fromLatin1(firstSource);
        expected.sort();
        // A writer killed while naming its journal may leave the nameless kind of leftover every replacement may.
        const QString leftovers = AtomicFile::leftoverNameFilter(QString::fromLatin1(firstName) + ".zkswap");
        QStringList found;
        for (const QString& name : QDir(m_folder->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            if (!QDir::match(leftovers, name))
                found << name;
        }
        QVERIFY2(found == expected, qPrintable(context + ": " + found.join(", ")));
    }();
    return isNew;
}

// The child swaps under strace, which ends it with SIGKILL on the n-th call of one kind; n grows until the child
// gets through. So every step a swap takes on the disk is cut once, before it happens.
void tst_AtomicFile::pairSurvivesAKillAtEveryStep()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    int killed = 0;
    int killedNew = 0;
    for (const QString& step : steps) {
        for (int call = 1;; ++call) {
            const QString context = QStringLiteral("killed at %1 number %2").arg(step).arg(call);
            init();
            layOldPair();
            ChildProcess::Options options;
            options.wrapper = QStringList { strace,
                QStringLiteral("-f"),
                QStringLiteral("-qq"),
                QStringLiteral("-o"),
                QStringLiteral("/dev/null"),
                QStringLiteral("-e"),
                QStringLiteral("trace=%1").arg(step),
                QStringLiteral("-e"),
                QStringLiteral("inject=%1:signal=KILL:when=%2").arg(step).arg(call) };
            const ChildProcess::Result result
                = ChildProcess::run(QStringLiteral("swap-pair"), { m_folder->path() }, options);
            QVERIFY2(result.finished, result.report());
            const bool wasKilled = result.exitStatus == QProcess::CrashExit || result.exitCode == 128 + SIGKILL;
            if (!wasKilled)
                QVERIFY2(result.succeeded(), result.report());
            QVERIFY2(AtomicFile::settleBoth(m_folder->path(), firstName, secondName),
                qPrintable(context + ": " + QString::fromLocal8Bit(std::strerror(errno))));
            const bool isNew = checkOnePair(context);
            if (QTest::currentTestFailed())
                return;
            if (!wasKilled) {
                QVERIFY2(isNew, qPrintable(context));
                break;
            }
            ++killed;
            killedNew += isNew ? 1 : 0;
        }
    }
    // The cuts fell on both sides of the journal.
    QVERIFY2(killedNew > 0 && killedNew < killed, qPrintable(QStringLiteral("%1 of %2").arg(killedNew).arg(killed)));
}

void tst_AtomicFile::refusedPairStaysAsItWas_data()
{
    QTest::addColumn<QByteArray>("occupied");
    QTest::addColumn<bool>("sourceMissing");

    QTest::newRow("a folder in the first file's place") << firstName << false;
    QTest::newRow("a folder in the second file's place") << secondName << false;
    QTest::newRow("the first file's source is missing") << QByteArray() << true;
}

void tst_AtomicFile::refusedPairStaysAsItWas()
{
    QFETCH(QByteArray, occupied);
    QFETCH(bool, sourceMissing);

    layOldPair();
    if (!occupied.isEmpty()) {
        QVERIFY(QFile::remove(path(occupied)));
        QVERIFY(QDir().mkpath(path(occupied) + "/inside"));
    }
    if (sourceMissing)
        QVERIFY(QFile::remove(path(firstSource)));

    QVERIFY(!AtomicFile::replaceBoth(m_folder->path(), firstReplacement(), secondReplacement()));
    if (occupied != firstName)
        QCOMPARE(read(path(firstName)), oldFirst);
    if (occupied != secondName)
        QCOMPARE(read(path(secondName)), oldSecond);
    QCOMPARE(QFile::exists(path(firstSource)), !sourceMissing);
    QVERIFY(QDir(m_folder->path()).entryList({ "*.zkswap*" }, QDir::Files | QDir::Hidden).isEmpty());
}

int main(int argc, char** argv)
{
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "swap-pair", swapPair } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_AtomicFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_AtomicFile.moc"
