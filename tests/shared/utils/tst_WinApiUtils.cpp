#include "shared/utils/WinApiUtils.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <log4cxx/logger.h>

#include <unistd.h>

namespace {
// Children: one records its arguments and working folder into the file the variable names (so does this program
// when it runs as the desktop's handler), one prints the program's own path.
const char recordMode[] = "record";
const char printPathMode[] = "print-module-path";
const char* recordFileVariable = "ZK_RECORD_FILE";
const QString opener = QStringLiteral("xdg-open");

int record(const QString& file, const QStringList& arguments)
{
    QJsonObject object;
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
    object.insert(QStringLiteral("directory"), QDir::currentPath());
    QFile out(file + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly))
        return 1;
    out.write(QJsonDocument(object).toJson());
    out.close();
    return QFile::rename(out.fileName(), file) ? 0 : 1;
}
}

class tst_WinApiUtils : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void modulePath();
    void modulePathHasNoLengthLimit();
    void startsProgramsWithArgumentList_data();
    void startsProgramsWithArgumentList();
    void opensDocumentsWithTheDesktopHandler_data();
    void opensDocumentsWithTheDesktopHandler();
    void failures();
    void refusalNeverLogsAUrlsQuery();
    void runAs();

private:
    QJsonObject waitForRecord(const QString& file);

    QScopedPointer<QTemporaryDir> m_dir;
    QByteArray m_path;
};

void tst_WinApiUtils::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_path = qgetenv("PATH");
}

void tst_WinApiUtils::cleanup()
{
    qputenv("PATH", m_path);
}

QJsonObject tst_WinApiUtils::waitForRecord(const QString& file)
{
    // The program runs detached: the file is all there is to wait for.
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(file); }, 30000))
        return QJsonObject();
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(in.readAll()).object();
}

void tst_WinApiUtils::modulePath()
{
    QCOMPARE(WinApiUtils::getModulePath(), QCoreApplication::applicationFilePath());
    QCOMPARE(WinApiUtils::getModuleDirectory(), QCoreApplication::applicationDirPath());
    QVERIFY(!WinApiUtils::getModuleDirectory().endsWith(QLatin1Char('/')));
}

void tst_WinApiUtils::modulePathHasNoLengthLimit()
{
    // A copy of this program in a folder whose path is far longer than any fixed buffer would hold.
    QString folder = m_dir->path();
    while (folder.size() < 1500)
        folder += QStringLiteral("/a-rather-long-folder-name-for-the-game-library");
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/zkclient");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    const ChildProcess::Result child = ChildProcess::runProgram(copy, ChildProcess::startArguments(printPathMode));
    QVERIFY2(child.succeeded(), child.report().constData());
    const QStringList lines = QString::fromUtf8(child.standardOutput).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), copy);
    QCOMPARE(lines.value(1), folder);
}

void tst_WinApiUtils::startsProgramsWithArgumentList_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("plain") << QStringList { "--update", "2.0.37" };
    QTest::newRow("spaces and quotes") << QStringList { "a b", "\"quoted\"", "'single'", "" };
    QTest::newRow("shell syntax stays text")
        << QStringList { "$(touch injected)", "; touch injected", "`id`", "|", "*" };
}

void tst_WinApiUtils::startsProgramsWithArgumentList()
{
    QFETCH(QStringList, arguments);
    const QString recordFile = m_dir->filePath(QStringLiteral("record.json"));
    qputenv(recordFileVariable, QFile::encodeName(recordFile));
    const QString workDir = m_dir->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(workDir));

    QVERIFY(WinApiUtils::shellExecute(QCoreApplication::applicationFilePath(),
        ChildProcess::startArguments(recordMode, arguments),
        workDir,
        WinApiUtils::openVerb));
    const QJsonObject recorded = waitForRecord(recordFile);
    QCOMPARE(recorded.value(QStringLiteral("arguments")).toVariant().toStringList(), arguments);
    QCOMPARE(recorded.value(QStringLiteral("directory")).toString(), workDir);
    QVERIFY(!QFileInfo::exists(workDir + QStringLiteral("/injected")));
}

void tst_WinApiUtils::opensDocumentsWithTheDesktopHandler_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("url with query") << QStringLiteral("https://example.com/support?game=1&region=eu");
    QTest::newRow("document") << QStringLiteral("readme.txt");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("name with shell syntax") << QStringLiteral("$(touch injected); x.txt");
}

void tst_WinApiUtils::opensDocumentsWithTheDesktopHandler()
{
    QFETCH(QString, document);
    // The desktop handler is a link to this program that records how it was called.
    const QString bin = m_dir->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), bin + QLatin1Char('/') + opener));
    qputenv("PATH", QFile::encodeName(bin));
    const QString recordFile = m_dir->filePath(QStringLiteral("opened.json"));
    qputenv(recordFileVariable, QFile::encodeName(recordFile));

    QString target = document;
    if (!document.contains(QLatin1Char(':'))) {
        target = m_dir->filePath(document);
        if (document == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(target));
        else
            QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    }
    QVERIFY(WinApiUtils::shellExecute(target));
    const QJsonObject recorded = waitForRecord(recordFile);
    QCOMPARE(recorded.value(QStringLiteral("arguments")).toVariant().toStringList(), QStringList { target });
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("injected"))));
}

void tst_WinApiUtils::failures()
{
    QVERIFY(!WinApiUtils::shellExecute(m_dir->filePath(QStringLiteral("missing-program")), { "-x" }));
    // A document takes no arguments.
    const QString document = m_dir->filePath(QStringLiteral("notes.txt"));
    QVERIFY(QFile(document).open(QIODevice::WriteOnly));
    QVERIFY(!WinApiUtils::shellExecute(document, { "-x" }));
    // Without a desktop handler nothing can be opened.
    qputenv("PATH", QFile::encodeName(m_dir->path()));
    QVERIFY(!WinApiUtils::shellExecute(document));
    QVERIFY(!WinApiUtils::shellExecute(QStringLiteral("https://example.com/")));
}

void tst_WinApiUtils::refusalNeverLogsAUrlsQuery()
{
    LogCapture::Attachment log;
    const bool started = WinApiUtils::shellExecute(
        QStringLiteral("https://user:pa55w0rd@example.com/login?session=s3cr3t#t0ken"), { "-x" });
    log.detach();
    QVERIFY(!started);
    QCOMPARE(log.messages().size(), 1);
    QVERIFY2(log.messages().first().contains(QStringLiteral("https://example.com/login")),
        qPrintable(log.messages().first()));
    for (const char* secret : { "s3cr3t", "t0ken", "pa55w0rd" })
        QVERIFY2(!log.messages().first().contains(QLatin1String(secret)), qPrintable(log.messages().first()));
}

void tst_WinApiUtils::runAs()
{
    const QString recordFile = m_dir->filePath(QStringLiteral("elevated.json"));
    qputenv(recordFileVariable, QFile::encodeName(recordFile));
    if (::geteuid() == 0) {
        // Already root: the program starts directly.
        QVERIFY(WinApiUtils::shellExecute(QCoreApplication::applicationFilePath(),
            ChildProcess::startArguments(recordMode, { "elevated" }),
            m_dir->path(),
            WinApiUtils::runAsVerb));
        QCOMPARE(waitForRecord(recordFile).value(QStringLiteral("arguments")).toVariant().toStringList(),
            QStringList { "elevated" });
    } else {
        // Without pkexec on the search path there is no way to elevate.
        qputenv("PATH", QFile::encodeName(m_dir->path()));
        QVERIFY(!WinApiUtils::shellExecute(QCoreApplication::applicationFilePath(),
            ChildProcess::startArguments(recordMode),
            m_dir->path(),
            WinApiUtils::runAsVerb));
    }
}

int main(int argc, char** argv)
{
    // Started by the name of the desktop's handler, through a link.
    if (QFileInfo(QFile::decodeName(argv[0])).fileName() == opener) {
        QCoreApplication app(argc, argv);
        return record(qEnvironmentVariable(recordFileVariable), app.arguments().mid(1));
    }
    const auto recordChild = [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        return record(qEnvironmentVariable(recordFileVariable), ChildProcess::ownArguments());
    };
    const auto printPathChild = [](int argc, char** argv) {
        QCoreApplication app(argc, argv);
        const QByteArray text
            = (WinApiUtils::getModulePath() + QLatin1Char('\n') + WinApiUtils::getModuleDirectory() + QLatin1Char('\n'))
                  .toUtf8();
        return ::write(STDOUT_FILENO, text.constData(), size_t(text.size())) == text.size() ? 0 : 1;
    };
    if (const auto exitCode
        = ChildProcess::dispatch(argc, argv, { { recordMode, recordChild }, { printPathMode, printPathChild } }))
        return *exitCode;
    QCoreApplication app(argc, argv);
    tst_WinApiUtils test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WinApiUtils.moc"
