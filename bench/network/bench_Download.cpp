// Downloads over loopback: Download beside curl on the same files from the same server in the same run, one
// large file and many small ones (those one after the other and six at once, over kept-alive connections); then
// the speed limit, as the average rate of whole downloads against the limit set. The server is Debian's
// nginx when it is installed, else the tests' own server on a thread of this process. Prints times, rates and
// the ratios: ours/curl of 1.00 means as fast as curl, a rate/limit of 1.00 means exactly the limit. Always
// exits 0: it informs, it never judges.
//
//   bench_Download [--large-mib 512] [--files 500] [--file-kib 64] [--rounds 3]
//                  [--limits-kib 256,1024,4096] [--limit-seconds 5]
//
// Quick run: bench_Download --large-mib 64 --files 50 --rounds 1 --limits-kib 512 --limit-seconds 3. The files
// go into a folder under the temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace {

// What QNetworkAccessManager opens to one host at most.
constexpr int connectionsPerHost = 6;

struct Run
{
    double seconds = std::numeric_limits<double>::infinity();
    QString error;
};

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Where the files are served from.
class Server
{
public:
    explicit Server(const QString& root)
        : m_root(root)
    {
    }

    bool start()
    {
        if (!NginxServer::program().isEmpty()) {
            m_nginx = std::make_unique<NginxServer>(m_root);
            if (m_nginx->start()) {
                m_name = QStringLiteral("nginx");
                return true;
            }
            std::printf("nginx does not start (%s); using the tests' server\n", qPrintable(m_nginx->error()));
            m_nginx.reset();
        }
        m_own = std::make_unique<TestHttpServer>();
        m_name = QStringLiteral("the tests' server (nginx is not installed)");
        return m_own->listen();
    }

    // Makes the file known to the server (nginx serves the folder by itself).
    void add(const QString& name)
    {
        if (m_own) {
            TestHttpServer::Response response;
            response.bodyFile = QDir(m_root).filePath(name);
            response.servesRanges = true;
            m_own->setResponse('/' + name.toUtf8(), response);
        }
    }

    QUrl url(const QString& name) const
    {
        const QString path = QLatin1Char('/') + name;
        return m_nginx ? m_nginx->url(path) : m_own->url(path);
    }

    QString name() const { return m_name; }

private:
    QString m_root;
    QString m_name;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<TestHttpServer> m_own;
};

// Downloads each URL into its file, at most that many at once; false with the reason when one fails.
bool downloadAll(NetworkManager& manager,
    const QList<QUrl>& urls,
    const QStringList& targets,
    qint64 limit,
    QString* error,
    int atOnce = 1)
{
    QEventLoop loop;
    int next = 0;
    int running = 0;
    bool failed = false;
    std::function<void()> launch = [&] {
        while (!failed && running < atOnce && next < urls.size()) {
            const int index = next++;
            QFile::remove(targets.at(index));
            auto* download = new Download(urls.at(index), new QFile(targets.at(index)), &manager);
            download->setMaximumSpeed(limit);
            ++running;
            QObject::connect(download, &Download::completed, &loop, [&, download] {
                download->deleteLater();
                --running;
                launch();
                if (running == 0)
                    loop.quit();
            });
            QObject::connect(download,
                &Download::failed,
                &loop,
                [&, download](Download::Error, QNetworkReply::NetworkError, const QString& message) {
                    download->deleteLater();
                    *error = message;
                    failed = true;
                    if (--running == 0)
                        loop.quit();
                });
            download->start();
        }
    };
    launch();
    if (running > 0)
        loop.exec();
    return !failed;
}

Run ours(NetworkManager& manager, const QList<QUrl>& urls, const QStringList& targets, int atOnce)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    if (!downloadAll(manager, urls, targets, 0, &run.error, atOnce))
        return run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

Run curl(const QList<QUrl>& urls, const QStringList& targets, int atOnce)
{
    Run run;
    QStringList arguments = { QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail") };
    if (atOnce > 1)
        arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(atOnce);
    for (int index = 0; index < urls.size(); ++index) {
        QFile::remove(targets.at(index));
        arguments << urls.at(index).toString() << QStringLiteral("--output") << targets.at(index);
    }
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), arguments);
    const bool finished = process.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.error = QStringLiteral("curl failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return run;
    }
    run.seconds = seconds;
    return run;
}

void keepBest(Run& best, const Run& run)
{
    if (!best.error.isEmpty())
        return;
    if (!run.error.isEmpty() || run.seconds < best.seconds)
        best = run;
}

bool sameFiles(const QStringList& sources, const QStringList& targets)
{
    for (int index = 0; index < sources.size(); ++index) {
        if (fileDigest(sources.at(index)) != fileDigest(targets.at(index)))
            return false;
    }
    return true;
}

// Each side fetches the files in the way it does best: one after the other, or as many at once as the access
// manager opens connections to one host (curl with the same number of parallel transfers).
void compare(NetworkManager& manager,
    const QString& title,
    const QStringList& sources,
    const QList<QUrl>& urls,
    const QString& targetFolder,
    qint64 totalBytes,
    int rounds)
{
    std::printf("\n%s\n", qPrintable(title));
    QStringList ourTargets;
    QStringList curlTargets;
    for (int index = 0; index < urls.size(); ++index) {
        ourTargets << QDir(targetFolder).filePath(QStringLiteral("ours-%1").arg(index));
        curlTargets << QDir(targetFolder).filePath(QStringLiteral("curl-%1").arg(index));
    }
    const bool haveCurl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();
    const double mebibytes = double(totalBytes) / (1024.0 * 1024.0);
    const QList<int> ways = urls.size() > 1 ? QList<int> { 1, connectionsPerHost } : QList<int> { 1 };
    Run bestOurs;
    Run bestCurl;
    for (const int atOnce : ways) {
        // One untimed round each (connections, page cache), then the sides take turns.
        ours(manager, urls, ourTargets, atOnce);
        if (haveCurl)
            curl(urls, curlTargets, atOnce);
        Run oursNow;
        Run curlNow;
        for (int round = 0; round < rounds; ++round) {
            keepBest(oursNow, ours(manager, urls, ourTargets, atOnce));
            if (haveCurl)
                keepBest(curlNow, curl(urls, curlTargets, atOnce));
        }
        if (!oursNow.error.isEmpty()) {
            std::printf("Download failed: %s\n", qPrintable(oursNow.error));
            return;
        }
        std::printf("%-10s %2d at once %9.3f s %9.1f MiB/s%s\n",
            "Download",
            atOnce,
            oursNow.seconds,
            mebibytes / oursNow.seconds,
            sameFiles(sources, ourTargets) ? "" : "   FILES DIFFER");
        keepBest(bestOurs, oursNow);
        if (!haveCurl)
            continue;
        if (!curlNow.error.isEmpty()) {
            std::printf("%s\n", qPrintable(curlNow.error));
            return;
        }
        std::printf(
            "%-10s %2d at once %9.3f s %9.1f MiB/s\n", "curl", atOnce, curlNow.seconds, mebibytes / curlNow.seconds);
        keepBest(bestCurl, curlNow);
    }
    if (!haveCurl) {
        std::printf("curl is not installed\n");
        return;
    }
    std::printf(
        "ours/curl throughput, each at its best: %.2f (goal: at least 0.90)\n", bestCurl.seconds / bestOurs.seconds);
}

void speedLimits(
    NetworkManager& manager, Server& server, const QString& folder, const QList<qint64>& limits, int seconds)
{
    std::printf("\nspeed limit: the average rate of a whole download of %d seconds' worth at the limit\n", seconds);
    std::printf("%12s %12s %10s %12s\n", "limit KiB/s", "rate KiB/s", "seconds", "rate/limit");
    for (const qint64 limit : limits) {
        const QString name = QStringLiteral("limited-%1.bin").arg(limit);
        const QString source = QDir(folder).filePath(name);
        const qint64 size = limit * seconds;
        if (!BenchFiles::writeRandomFile(source, size)) {
            std::printf("cannot write %s\n", qPrintable(source));
            continue;
        }
        server.add(name);
        const QString target = QDir(folder).filePath(QStringLiteral("limited-target.bin"));
        QString error;
        QElapsedTimer timer;
        timer.start();
        const bool done = downloadAll(manager, { server.url(name) }, { target }, limit, &error);
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        if (!done) {
            std::printf("%12lld failed: %s\n", static_cast<long long>(limit / 1024), qPrintable(error));
            continue;
        }
        const double rate = double(size) / elapsed;
        std::printf("%12lld %12.1f %10.2f %12.3f%s\n",
            static_cast<long long>(limit / 1024),
            rate / 1024.0,
            elapsed,
            rate / double(limit),
            fileDigest(source) == fileDigest(target) ? "" : "   FILES DIFFER");
        std::fflush(stdout);
    }
    std::printf("goal: rate/limit within 0.95 and 1.05\n");
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_Download"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Download beside curl over loopback, and the speed limit."));
    parser.addHelpOption();
    const QCommandLineOption largeOption(
        QStringLiteral("large-mib"), QStringLiteral("Size of the large file in MiB."), QStringLiteral("n"), "512");
    const QCommandLineOption filesOption(
        QStringLiteral("files"), QStringLiteral("Number of small files."), QStringLiteral("n"), "500");
    const QCommandLineOption fileSizeOption(
        QStringLiteral("file-kib"), QStringLiteral("Size of each small file in KiB."), QStringLiteral("n"), "64");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    const QCommandLineOption limitsOption(QStringLiteral("limits-kib"),
        QStringLiteral("Speed limits to measure, in KiB/s, separated by commas."),
        QStringLiteral("list"),
        QStringLiteral("256,1024,4096"));
    const QCommandLineOption secondsOption(QStringLiteral("limit-seconds"),
        QStringLiteral("How long each limited download should take."),
        QStringLiteral("n"),
        "5");
    parser.addOptions({ largeOption, filesOption, fileSizeOption, roundsOption, limitsOption, secondsOption });
    parser.process(application);
    const qint64 largeSize = std::max(1, parser.value(largeOption).toInt()) * qint64(1024 * 1024);
    const int fileCount = std::max(1, parser.value(filesOption).toInt());
    const qint64 fileSize = std::max(1, parser.value(fileSizeOption).toInt()) * qint64(1024);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    QList<qint64> limits;
    for (const QString& text : parser.value(limitsOption).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (text.toLongLong() > 0)
            limits.append(text.toLongLong() * 1024);
    }

    QTemporaryDir root;
    if (!root.isValid()) {
        std::printf("cannot create a temporary folder: %s\n", qPrintable(root.errorString()));
        return 0;
    }
    const QString served = root.filePath(QStringLiteral("served"));
    const QString targets = root.filePath(QStringLiteral("targets"));
    QDir().mkpath(served);
    QDir().mkpath(targets);
    Server server(served);
    if (!server.start()) {
        std::printf("no server could be started\n");
        return 0;
    }
    std::printf("server: %s; files in %s\n", qPrintable(server.name()), qPrintable(root.path()));
    std::fflush(stdout);

    bool written = BenchFiles::writeRandomFile(QDir(served).filePath(QStringLiteral("large.bin")), largeSize);
    server.add(QStringLiteral("large.bin"));
    QStringList smallSources;
    QList<QUrl> smallUrls;
    for (int index = 0; index < fileCount && written; ++index) {
        const QString name = QStringLiteral("small-%1.bin").arg(index, 5, 10, QLatin1Char('0'));
        smallSources << QDir(served).filePath(name);
        written = BenchFiles::writeRandomFile(smallSources.last(), fileSize);
        server.add(name);
        smallUrls << server.url(name);
    }
    if (!written) {
        std::printf("cannot write the files (disk full?)\n");
        return 0;
    }

    NetworkManager manager;
    std::printf("best of %d timed round(s) after an untimed one\n", rounds);
    compare(manager,
        QStringLiteral("one file of %1 MiB").arg(largeSize / (1024 * 1024)),
        { QDir(served).filePath(QStringLiteral("large.bin")) },
        { server.url(QStringLiteral("large.bin")) },
        targets,
        largeSize,
        rounds);
    compare(manager,
        QStringLiteral("%1 files of %2 KiB").arg(fileCount).arg(fileSize / 1024),
        smallSources,
        smallUrls,
        targets,
        fileSize * fileCount,
        rounds);
    speedLimits(manager, server, served, limits, seconds);
    return 0;
}
