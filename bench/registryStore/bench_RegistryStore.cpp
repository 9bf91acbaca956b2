// The registry store's files and the service's work on a user's keys, measured in one run:
//   - reading a store of 200 values through RegistryStore (every value of a file it has not read yet) and writing
//     one value of it;
//   - a read and a write of a value of a user's own as the service does them now (in the user's worker process,
//     which the service keeps while the user's connections last, UserRegistryWorker) beside the way it did them
//     before it had workers (a thread of the service's own with the user's file rights, UserFileAccess). Needs
//     root and the user "zktest".
// Prints the median time of each and the ratios now / before (the goal for the read: at most 2). Exits 1 when it
// could not measure everything, and 128 plus the signal's number when SIGTERM or SIGINT ended it (after ending
// what it started).
//
//   bench_RegistryStore [rounds]

#include "bench/common/BenchProgram.h"
#include "service/localServiceServer/registryService/UserRegistryWorker.h"
#include "shared/platform/RegistryStore.h"
#include "shared/platform/UserAccount.h"
#include "shared/platform/UserFileAccess.h"
#include "tests/common/TestServiceProgram.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int storeValues = 200;
constexpr int valuesPerGroup = 10;
const QString application = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\ZkBench\\Store");

// The median of the rounds' times, in microseconds; prepare() runs before each round, untimed.
double medianMicroseconds(int rounds, const std::function<void(int)>& prepare, const std::function<void(int)>& round)
{
    std::vector<qint64> times;
    for (int i = 0; i < rounds; ++i) {
        prepare(i);
        QElapsedTimer timer;
        timer.start();
        round(i);
        times.push_back(timer.nsecsElapsed());
    }
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    return double(times.at(times.size() / 2)) / 1000.0;
}

void print(const char* what, double now, double before)
{
    std::printf("%-44s now %10.1f us   before %10.1f us   now/before %6.2f\n", what, now, before, now / before);
}

// A store of 200 values of the kinds the programs keep (texts, numbers, flags, bytes), in groups of ten.
QString writeStore(const QString& folder)
{
    const RegistryStore store(folder);
    for (int i = 0; i < storeValues; ++i) {
        const QString key = application + QStringLiteral("\\Group%1").arg(i / valuesPerGroup);
        const QString name = QStringLiteral("Value%1").arg(i);
        switch (i % 4) {
        case 0:
            store.setValue(key, name, QStringLiteral("C:/Games/Zerkan Game %1/bin/game.exe").arg(i));
            break;
        case 1:
            store.setValue(key, name, i * 1000);
            break;
        case 2:
            store.setValue(key, name, i % 3 == 0);
            break;
        default:
            store.setValue(key, name, QByteArray(32, char(i)));
            break;
        }
    }
    return store.locate(application).fileName;
}

void benchStore(int rounds, const QString& folder, const QString& source)
{
    const auto storeFolder = [&](int round) { return QDir(folder).filePath(QStringLiteral("store%1").arg(round)); };
    const double read = medianMicroseconds(
        rounds,
        [&](int round) {
            const QString file = RegistryStore(storeFolder(round)).locate(application).fileName;
            QDir().mkpath(QFileInfo(file).path());
            QFile::copy(source, file);
        },
        [&](int round) {
            const RegistryStore store(storeFolder(round));
            for (const QString& group : store.childKeys(application)) {
                const QString key = application + QLatin1Char('\\') + group;
                for (const QString& name : store.valueNames(key))
                    store.value(key, name);
            }
        });
    const RegistryStore store(storeFolder(0));
    const double write = medianMicroseconds(
        rounds,
        [](int) {},
        [&](int round) { store.setValue(application + QStringLiteral("\\Group0"), QStringLiteral("Value0"), round); });
    std::printf("%-44s now %10.1f us\n", "RegistryStore: read the 200 values", read);
    std::printf("%-44s now %10.1f us\n", "RegistryStore: write one value", write);
}

// False when it could not measure.
bool benchUserWork(int rounds, const QString& folder)
{
    const qint64 userId = TestServiceProgram::testUserId();
    if (::geteuid() != 0 || userId < 0) {
        std::printf("could not measure the service's work on a user's keys: it needs root and the user zktest\n");
        return false;
    }
    const UserAccount user = UserAccount::fromUserId(uint(userId));
    // The worker program and the user's store where the user reaches them.
    const QString program = QDir(folder).filePath(QStringLiteral("program/zkservice"));
    const QString userConfig = QDir(folder).filePath(QStringLiteral("user"));
    QDir().mkpath(userConfig);
    if (!TestServiceProgram::place(TestServiceProgram::builtProgram(), program)
        || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0
        || ::chown(QFile::encodeName(userConfig).constData(), user.userId(), user.groupId()) != 0) {
        std::printf("could not place the worker program where the user reaches it\n");
        return false;
    }
    ZKService::UserRegistryWorker::setProgram(program);
    UserFileAccess::run(user, [&] { writeStore(userConfig); });

    ZKService::RegistryJob read;
    read.operation = ZKService::RegistryJob::Operation::ReadText;
    read.root = WinRegistry::currentUserRootOf(userConfig);
    read.keyPath = QStringLiteral("SOFTWARE\\ZkBench\\Store\\Group0");
    read.valueName = QStringLiteral("Value0");
    ZKService::RegistryJob write = read;
    write.operation = ZKService::RegistryJob::Operation::WriteText;
    const auto none = [](int) {};
    bool measured = true;
    // The user's worker is there before the first timed round, as it is for every call of a connected client.
    if (!ZKService::UserRegistryWorker::run(user, read).result) {
        std::printf("the user's worker did not answer\n");
        measured = false;
    }
    for (const ZKService::RegistryJob* job : { &read, &write }) {
        if (!measured)
            break;
        const double now = medianMicroseconds(rounds, none, [&](int round) {
            ZKService::RegistryJob each = *job;
            each.content = QStringLiteral("round %1").arg(round);
            measured = ZKService::UserRegistryWorker::run(user, each).result.has_value() && measured;
        });
        const double before = medianMicroseconds(rounds, none, [&](int round) {
            ZKService::RegistryJob each = *job;
            each.content = QStringLiteral("round %1").arg(round);
            UserFileAccess::run(user, [&] { each.perform(); });
        });
        print(job == &read ? "service: read a user's value" : "service: write a user's value", now, before);
    }
    ZKService::UserRegistryWorker::release(user.userId());
    if (!measured)
        std::printf("a job of the user's worker failed\n");
    return measured;
}

}

int main(int argc, char** argv)
{
    qputenv("ZK_TEST_BINARY_DIR", ZK_BENCH_BINARY_DIR);
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Rounds of each measure."),
        QStringLiteral("n"),
        QStringLiteral("200"));
    BenchProgram::parse(options,
        QStringLiteral("Times the registry store's reads and writes, and the launcher service's work on a user's keys "
                       "in the user's worker beside a thread of the service's own (as root, with the user zktest)."),
        { roundsOption });
    const int rounds = BenchProgram::number(options, roundsOption, 5);
    QTemporaryDir folder(QStringLiteral("/tmp/zk-bench-store-XXXXXX"));
    if (!folder.isValid())
        return BenchProgram::cannotMeasure(QStringLiteral("could not make a temporary folder"));
    BenchProgram::removeOnSignal(folder.path());
    const QString source = writeStore(QDir(folder.path()).filePath(QStringLiteral("source")));
    std::printf("%d rounds; medians; \"before\": the service's own thread (user work)\n", rounds);
    benchStore(rounds, folder.path(), source);
    if (!benchUserWork(std::max(5, rounds / 4), folder.path()))
        return BenchProgram::cannotMeasure(QStringLiteral("the user's worker did not answer"));
    return 0;
}
