/*
 * Gives a benchmark a throwaway set of folders and a signed service running from them. The
 * constructor makes the folders and points the environment at them, startService signs, installs
 * and starts the service, and tearDown undoes it all. tearDown is reached from the destructor or
 * from the step registered for a signal, whichever comes first.
 */
#include "bench/common/BenchMachine.h"

#include "bench/common/BenchProgram.h"
#include "tests/common/TestServiceProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

BenchMachine::BenchMachine()
{
    // An array, not a pointer to a literal, because mkdtemp writes the chosen name into it.
    char pattern[] = "/tmp/zkbench.XXXXXX";
    m_root = QString::fromLocal8Bit(::mkdtemp(pattern));
    for (const char* folder : { "home", "config", "data", "cache", "runtime", "system", "tmp" })
        QDir(m_root).mkpath(QString::fromLatin1(folder));
    // The runtime folder must belong to its user alone (mode 0700), as the XDG rules ask.
    QFile::setPermissions(m_root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (m_root + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_root + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (m_root + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (m_root + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (m_root + QStringLiteral("/runtime")).toLocal8Bit());
    qputenv("ZK_SYSTEM_ROOT", (m_root + QStringLiteral("/system")).toLocal8Bit());
    qputenv("TMPDIR", (m_root + QStringLiteral("/tmp")).toLocal8Bit());
    qputenv("ZK_TEST_BINARY_DIR", ZK_BENCH_BINARY_DIR);
    // The service runs apart from the benchmark: ended by a signal, the benchmark would leave it running with
    // every process it started for the benchmark's peers.
    m_signalStep = BenchProgram::atSignal([this] {
        BenchProgram::endTree(TestServiceProgram::runningProcessId());
        tearDown();
    });
}

BenchMachine::~BenchMachine()
{
    // The step captures this, so it is taken back before the object goes away.
    BenchProgram::dropSignalStep(m_signalStep);
    tearDown();
}

void BenchMachine::tearDown()
{
    // Uninstalling runs the program at m_service, which lies below m_root, so the folders go last.
    // Without a successful install there is nothing to uninstall.
    if (m_installed)
        TestServiceProgram::run(m_service, { QStringLiteral("-uninstall") });
    BenchProgram::endTree(TestServiceProgram::runningProcessId());
    QDir(m_root).removeRecursively();
}

namespace {

bool stripDebugInformation(const QString& path)
{
    return QProcess::execute(QStringLiteral("strip"), { QStringLiteral("--strip-debug"), path }) == 0;
}

}

QString BenchMachine::serviceProgram()
{
    const QString chosen = qEnvironmentVariable("ZK_BENCH_SERVICE");
    return chosen.isEmpty() ? TestServiceProgram::builtProgram() : chosen;
}

bool BenchMachine::startService(const QStringList& signedFiles, Programs programs)
{
    if (::geteuid() != 0) {
        std::printf("the launcher service runs as root only: run this as root\n");
        return false;
    }
    m_signing = std::make_unique<TestSigning>(m_root + QStringLiteral("/tmp"));
    m_service = m_root + QStringLiteral("/tmp/zerkan/zkservice");
    // From here on ready carries the first failure along: each later step is skipped once one has
    // failed.
    bool ready = m_signing->makeTrustedPublisher() && TestServiceProgram::place(serviceProgram(), m_service);
    QStringList files = signedFiles;
    files.append(m_service);
    for (const QString& file : qAsConst(files)) {
        // Stripping rewrites the file in place, so it has to come before signing; done afterwards,
        // it would change bytes the signature covers.
        if (programs == Programs::AsShipped)
            ready = ready && stripDebugInformation(file);
        ready = ready && m_signing->signAsPublisher(file);
    }
    if (!ready) {
        std::printf("could not set up the signed service\n");
        return false;
    }
    // Set before the start is tried, so that a service which installed but did not start is still
    // uninstalled by tearDown.
    m_installed = TestServiceProgram::run(m_service, { QStringLiteral("-install") }).exitCode == 0;
    if (!m_installed || TestServiceProgram::run(m_service, {}).exitCode != 0) {
        std::printf("could not start the service\n");
        return false;
    }
    return true;
}

bool BenchMachine::openToTestUsers()
{
    if (TestServiceProgram::asUser().isEmpty()
        || TestServiceProgram::asUser(TestServiceProgram::secondTestUser).isEmpty()) {
        std::printf("needs root, setpriv and the users zktest and zktest2\n");
        return false;
    }
    // Qt's permission digits are owner, user, group and other, so 0x7755 is mode 0755. mkdtemp
    // made the root 0700, which would keep other accounts from reaching anything below it.
    QFile::setPermissions(m_root, QFile::Permissions(0x7755));
    QFile::setPermissions(m_root + QStringLiteral("/tmp"), QFile::Permissions(0x7755));
    return true;
}
