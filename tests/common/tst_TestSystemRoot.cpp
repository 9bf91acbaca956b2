/*
 * Runs each fixture in a child process of its own, because the expected refusal ends the whole
 * process. The main function gives such a child to one of the three functions through dispatch();
 * otherwise it runs the table, which starts every child once without ZK_SYSTEM_ROOT and once with
 * it set to the root folder.
 */
#include "tests/common/ChildProcess.h"
#include "tests/common/LauncherServiceFixture.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestServiceProgram.h"

#include <QCoreApplication>
#include <QTest>

namespace {

int platformModules(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Making the object is the whole trial. If it does not refuse, the child returns 0 and the
    // test sees a normal exit.
    const TestPlatformModules modules(QUrl(QStringLiteral("http://127.0.0.1:9")));
    return 0;
}

int serviceProgram(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return TestServiceProgram::run(QStringLiteral("/bin/true"), {}).exitCode;
}

int launcherService(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    LauncherServiceFixture fixture;
    // Where the service cannot run, start() says so without touching anything; that is no write either.
    return fixture.start().isEmpty() ? 0 : 3;
}

}

// The fixtures that write the machine-wide side (the registry store's machine scope, the service's installation)
// refuse to run where that side is the machine's own.
class tst_TestSystemRoot : public QObject
{
    Q_OBJECT
private slots:
    void fixturesRefuseTheMachinesOwnRoot_data();
    void fixturesRefuseTheMachinesOwnRoot();
};

void tst_TestSystemRoot::fixturesRefuseTheMachinesOwnRoot_data()
{
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("systemRoot");

    // These names must match the ones given to dispatch() in main.
    for (const char* child : { "platform-modules", "service-program", "launcher-service" }) {
        // A null string stands for an unset variable; isNull() in the test tells it from a set
        // one.
        QTest::addRow("%s, unset", child) << child << QString();
        QTest::addRow("%s, the machine's root", child) << child << QStringLiteral("/");
    }
}

void tst_TestSystemRoot::fixturesRefuseTheMachinesOwnRoot()
{
    QFETCH(QString, child);
    QFETCH(QString, systemRoot);

    ChildProcess::Options options;
    if (systemRoot.isNull())
        options.environment.remove(QStringLiteral("ZK_SYSTEM_ROOT"));
    else
        options.environment.insert(QStringLiteral("ZK_SYSTEM_ROOT"), systemRoot);
    const ChildProcess::Result result = ChildProcess::run(child, {}, options);
    QVERIFY2(result.finished, result.report().constData());
    // A normal exit fails here whatever its code, including the 3 of a service that did not start.
    QVERIFY2(result.exitStatus == QProcess::CrashExit, result.report().constData());
    // Any crash would pass the line above; the message proves that it was the refusal.
    QVERIFY2(result.standardError.contains(" refuses to run: ZK_SYSTEM_ROOT "), result.report().constData());
}

int main(int argc, char* argv[])
{
    if (const auto exitCode = ChildProcess::dispatch(argc,
            argv,
            { { "platform-modules", platformModules },
                { "service-program", serviceProgram },
                { "launcher-service", launcherService } }))
        return *exitCode;
    QCoreApplication application(argc, argv);
    tst_TestSystemRoot test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TestSystemRoot.moc"
