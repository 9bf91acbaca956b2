/*
 * Starts this same test program again as a small child process and checks what ChildProcess::run()
 * reports about it. The main function hands its arguments to dispatch() first: a process started
 * as a child runs echo, crash or hang and returns that exit code, and the others go on to the
 * tests. The tests then compare the result's exit state, output and report with what the chosen
 * child is known to do.
 */
#include "tests/common/ChildProcess.h"

#include "tests/common/UnprivilegedUser.h"

#include <QCoreApplication>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Children that show what they were given and how they ran.
int echo(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The brackets make an empty argument visible as [] and show where blanks belong.
    for (const QString& argument : ChildProcess::ownArguments())
        std::printf("[%s]\n", argument.toUtf8().constData());
    std::fprintf(stderr, "user %ld\n", long(::geteuid()));
    // The argument count is the exit code, so a run without arguments ends with 0 and counts as
    // succeeded, while six arguments end with 6.
    return int(ChildProcess::ownArguments().size());
}

int crash(int, char**)
{
    // With a core limit of zero the deliberate abort leaves no core file behind.
    const struct rlimit noCore = { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    // With the default action abort() ends the process by the signal, which QProcess reports as
    // CrashExit.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

int hang(int, char**)
{
    // pause() returns after a handled signal, so the loop waits again.
    for (;;)
        ::pause();
}

}

class tst_ChildProcess : public QObject
{
    Q_OBJECT
private slots:
    void argumentsArriveOneForOne();
    void endings_data();
    void endings();
    void unknownChildEndsTheStart();
    void wrapperRunsTheChild();
};

void tst_ChildProcess::argumentsArriveOneForOne()
{
    // A shell or a careless join of the words would split, drop or expand some of these.
    const QStringList arguments = { "plain", "with blank", "", "--child", "Grüße", "$HOME" };
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral("echo"), arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, arguments.size());
    QCOMPARE(QString::fromUtf8(result.standardOutput),
        QStringLiteral("[plain]\n[with blank]\n[]\n[--child]\n[Grüße]\n[$HOME]\n"));
    // The child ended normally, but with 6; success needs exit code 0 as well.
    QVERIFY(!result.succeeded());
}

void tst_ChildProcess::endings_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("reported");

    QTest::newRow("exit code") << "echo" << true << int(QProcess::NormalExit) << "exit code 0";
    QTest::newRow("crash") << "crash" << true << int(QProcess::CrashExit) << "crashed";
    QTest::newRow("over the time") << "hang" << false << int(QProcess::CrashExit) << "did not end by itself";
}

void tst_ChildProcess::endings()
{
    QFETCH(QString, child);
    QFETCH(bool, finished);
    QFETCH(int, exitStatus);
    QFETCH(QString, reported);

    ChildProcess::Options options;
    // Bounds the wait for the child that never ends; the other two have to be done within it.
    options.timeoutMs = 2000;
    const ChildProcess::Result result = ChildProcess::run(child, {}, options);
    QCOMPARE(result.finished, finished);
    QCOMPARE(int(result.exitStatus), exitStatus);
    QCOMPARE(result.succeeded(), child == QLatin1String("echo"));
    QVERIFY2(result.report().startsWith(reported.toUtf8()), result.report().constData());
}

void tst_ChildProcess::unknownChildEndsTheStart()
{
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral("nonexistent"));
    QVERIFY(result.finished);
    // The child did start and ended by itself, so an unknown name shows in the exit code; a
    // program that cannot start shows as not finished, with an error text.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.standardError.contains("has no child \"nonexistent\""), result.report().constData());
    // Not the tests either.
    QVERIFY(!result.standardOutput.contains("Totals"));

    const ChildProcess::Result missing = ChildProcess::runProgram(QStringLiteral("/nonexistent/program"));
    QVERIFY(!missing.finished);
    QVERIFY(!missing.error.isEmpty());
}

void tst_ChildProcess::wrapperRunsTheChild()
{
    const QString cannot = UnprivilegedUser::whyCannotRun(QCoreApplication::applicationFilePath());
    if (!cannot.isEmpty())
        QSKIP(qPrintable(cannot));
    ChildProcess::Options options;
    options.wrapper = UnprivilegedUser::wrapper();
    const ChildProcess::Result result = ChildProcess::run(QStringLiteral("echo"), { "as another user" }, options);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardOutput, QByteArray("[as another user]\n"));
    // The whole error output is compared, so the wrapper may add no line of its own.
    QCOMPARE(result.standardError, QStringLiteral("user %1\n").arg(UnprivilegedUser::userId()).toUtf8());
}

int main(int argc, char** argv)
{
    // Comes before the application object below, because echo makes its own and a process may hold
    // only one.
    if (const auto exitCode
        = ChildProcess::dispatch(argc, argv, { { "echo", echo }, { "crash", crash }, { "hang", hang } }))
        return *exitCode;
    QCoreApplication app(argc, argv);
    tst_ChildProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ChildProcess.moc"
