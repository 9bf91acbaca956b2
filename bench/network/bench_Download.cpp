// Downloads over loopback: Download beside curl on the same files from the same server in the same run, one
// large file and many small ones (those one after the other and six at once); then the speed limit, as the
// average rate of whole downloads against the limit set. The server is Debian's nginx when it is installed, else
// the tests' own server on a thread of this process. Both sides keep their connections: curl fetches all the
// files of a round in one process, over one connection (or six), and Download's manager keeps the connections of
// the untimed round. The small files go over plain HTTP, then over HTTPS with a certificate from an authority
// made at run time, which Download trusts as the client trusts its publisher's authorities (PlatformSslConfiguration)
// and curl through --cacert. Prints times, rates and the ratios, those of ours/curl also as min/median/max of the
// rounds: ours/curl of 1.00 means as fast as curl, a rate/limit of 1.00 means exactly the limit. A goal missed is no
// failure; exits 1 when it cannot measure (no server, a download that fails or brings other bytes than the file's).
//
//   bench_Download [--large-mib 512] [--files 500] [--file-kib 64] [--rounds 3]
//                  [--limits-kib 256,1024,4096] [--limit-seconds 5]
//
// Quick run: bench_Download --large-mib 64 --files 50 --rounds 1 --limits-kib 512 --limit-seconds 3. The files
// go into a folder under the temporary folder (TMPDIR), removed at the end.

#include "bench/common/BenchFiles.h"
#include "bench/common/BenchProcess.h"
#include "bench/common/BenchProgram.h"
#include "bench/common/BenchRounds.h"
#include "bench/common/BenchRun.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/network/PlatformSslConfiguration.h"
#include "tests/common/NginxServer.h"
#include "tests/common/TestHttpServer.h"
#include "tests/common/TestTls.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace {

// What QNetworkAccessManager opens to one host at most.
constexpr int connectionsPerHost = 6;
// Longer than any transfer of the benchmark takes on a busy machine, a limited one included.
constexpr int stallTimeoutMs = 60000;

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Where the files are served from: over HTTPS with the TLS folder's "server" certificate when one is given.
class Server
{
public:
    explicit Server(const QString& root, const TestTls* tls = nullptr)
        : m_root(root)
        , m_tls(tls)
    {
    }
    ~Server()
    {
        m_nginx.reset();
        BenchProgram::dropSignalStep(m_nginxFolderStep);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool start()
    {
        if (!NginxServer::program().isEmpty()) {
            m_nginx = std::make_unique<NginxServer>(m_root);
            m_nginxFolderStep = BenchProgram::removeOnSignal(m_nginx->folder());
            if (m_tls)
                m_nginx->useTls(m_tls->signing().certificatePath(QStringLiteral("server")),
                    m_tls->signing().keyPath(QStringLiteral("server")));
            if (m_nginx->start()) {
                m_name = QStringLiteral("nginx");
                return true;
            }
            std::printf("nginx does not start (%s); using the tests' server\n", qPrintable(m_nginx->error()));
            m_nginx.reset();
        }
        m_own = std::make_unique<TestHttpServer>();
        m_name = QStringLiteral("the tests' server (nginx is not installed)");
        return m_tls
            ? m_own->listenTls(m_tls->certificate(QStringLiteral("server")), m_tls->key(QStringLiteral("server")))
            : m_own->listen();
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
    const TestTls* m_tls;
    QString m_name;
    std::unique_ptr<NginxServer> m_nginx;
    // Removes nginx's folder should a signal end the program before the server goes.
    int m_nginxFolderStep = -1;
    std::unique_ptr<TestHttpServer> m_own;
};

// Runs the transfers numbered 0 to count - 1, at most that many at once. A transfer is started by start(index,
// ended), which calls ended with the reason of a failure, or an empty one. False with the first reason when one
// failed, or when none ended for stallMs (a server that stalls).
bool runAll(int count,
    int atOnce,
    int stallMs,
    QString* error,
    const std::function<void(int, std::function<void(QString)>)>& start)
{
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(stallMs);
    int next = 0;
    int running = 0;
    bool failed = false;
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        *error = QStringLiteral("no transfer ended within %1 s").arg(stallMs / 1000);
        failed = true;
        loop.quit();
    });
    std::function<void()> launch = [&] {
        while (!failed && running < atOnce && next < count) {
            ++running;
            start(next++, [&](const QString& reason) {
                --running;
                stall.start();
                if (!reason.isEmpty() && !failed) {
                    *error = reason;
                    failed = true;
                }
                launch();
                if (running == 0)
                    loop.quit();
            });
        }
    };
    stall.start();
    launch();
    if (running > 0)
        loop.exec();
    return !failed;
}

// Downloads each URL into its file, at most that many at once; false with the reason when one fails or none ends
// within stallMs.
bool downloadAll(NetworkManager& manager,
    const QList<QUrl>& urls,
    const QStringList& targets,
    qint64 limit,
    QString* error,
    int atOnce = 1,
    int stallMs = stallTimeoutMs)
{
    return runAll(urls.size(), atOnce, stallMs, error, [&](int index, const std::function<void(QString)>& ended) {
        QFile::remove(targets.at(index));
        auto* download = new Download(urls.at(index), new QFile(targets.at(index)), &manager);
        download->setMaximumSpeed(limit);
        QObject::connect(download, &Download::completed, download, [download, ended] {
            download->deleteLater();
            ended(QString());
        });
        QObject::connect(download,
            &Download::failed,
            download,
            [download, ended](Download::Error, QNetworkReply::NetworkError, const QString& message) {
                download->deleteLater();
                ended(message);
            });
        download->start();
    });
}

BenchRun ours(NetworkManager& manager, const QList<QUrl>& urls, const QStringList& targets, int atOnce)
{
    BenchRun run;
    QElapsedTimer timer;
    timer.start();
    if (!downloadAll(manager, urls, targets, 0, &run.error, atOnce))
        return run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

// Qt's access manager alone, each answer's body written to its file as it comes: the floor under Download, which
// does its work through such a manager (with the same TLS settings). It keeps its connections from the untimed
// round, as Download's does.
BenchRun qtAlone(QNetworkAccessManager& manager, const QList<QUrl>& urls, const QStringList& targets, int atOnce)
{
    BenchRun run;
    QElapsedTimer timer;
    timer.start();
    const bool done = runAll(
        urls.size(), atOnce, stallTimeoutMs, &run.error, [&](int index, const std::function<void(QString)>& ended) {
            QFile::remove(targets.at(index));
            auto* file = new QFile(targets.at(index));
            if (!file->open(QIODevice::WriteOnly)) {
                delete file;
                ended(QStringLiteral("cannot write %1").arg(targets.at(index)));
                return;
            }
            QNetworkRequest request(urls.at(index));
            const PlatformSslConfiguration platform = PlatformSslConfiguration::current();
            if (platform.appliesTo(request.url()))
                request.setSslConfiguration(platform.configuration());
            QNetworkReply* reply = manager.get(request);
            file->setParent(reply);
            QObject::connect(reply, &QIODevice::readyRead, file, [reply, file] { file->write(reply->readAll()); });
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, file, ended] {
                file->write(reply->readAll());
                file->close();
                reply->deleteLater();
                ended(reply->error() == QNetworkReply::NoError ? QString() : reply->errorString());
            });
        });
    if (done)
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

// One curl process for all the files of a round, which keeps its connections from one file to the next.
BenchRun curl(const QList<QUrl>& urls, const QStringList& targets, int atOnce, const QStringList& options)
{
    QStringList arguments = { QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail") };
    arguments << options;
    if (atOnce > 1)
        arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(atOnce);
    for (int index = 0; index < urls.size(); ++index) {
        QFile::remove(targets.at(index));
        arguments << urls.at(index).toString() << QStringLiteral("--output") << targets.at(index);
    }
    return BenchRun::ofProgram(QStringLiteral("curl"), arguments);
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
// manager opens connections to one host (curl with the same number of parallel transfers). Returns the reason
// when it could not measure. curlOptions go to every curl.
QString compare(NetworkManager& manager,
    QNetworkAccessManager& plainManager,
    const QString& title,
    const QStringList& sources,
    const QList<QUrl>& urls,
    const QString& targetFolder,
    qint64 totalBytes,
    int rounds,
    const QStringList& curlOptions = {})
{
    std::printf("\n%s\n", qPrintable(title));
    struct Side
    {
        const char* name;
        std::function<BenchRun(const QStringList&, int)> run;
        QStringList targets;
        BenchRun best;
    };
    Side sides[] = {
        { "Download",
            [&](const QStringList& targets, int atOnce) { return ours(manager, urls, targets, atOnce); },
            {},
            {} },
        { "Qt alone",
            [&](const QStringList& targets, int atOnce) { return qtAlone(plainManager, urls, targets, atOnce); },
            {},
            {} },
        { "curl",
            [&](const QStringList& targets, int atOnce) { return curl(urls, targets, atOnce, curlOptions); },
            {},
            {} },
    };
    for (Side& side : sides) {
        for (int index = 0; index < urls.size(); ++index)
            side.targets << QDir(targetFolder).filePath(QStringLiteral("%1-%2").arg(side.name).arg(index));
    }
    Side& download = sides[0];
    Side& qt = sides[1];
    Side& reference = sides[2];
    const double mebibytes = double(totalBytes) / (1024.0 * 1024.0);
    const QList<int> ways = urls.size() > 1 ? QList<int> { 1, connectionsPerHost } : QList<int> { 1 };
    // Per round, the time of each side at its best way so far.
    std::vector<double> bestOurs(size_t(rounds), std::numeric_limits<double>::infinity());
    std::vector<double> bestCurl(size_t(rounds), std::numeric_limits<double>::infinity());
    for (const int atOnce : ways) {
        // One untimed round each (connections, page cache), then the sides take turns.
        BenchRun now[std::size(sides)];
        std::vector<double> ratios;
        for (Side& side : sides)
            side.run(side.targets, atOnce);
        for (int round = 0; round < rounds; ++round) {
            BenchRun thisRound[std::size(sides)];
            for (size_t index = 0; index < std::size(sides); ++index) {
                thisRound[index] = sides[index].run(sides[index].targets, atOnce);
                now[index].keepBest(thisRound[index]);
            }
            ratios.push_back(thisRound[0].seconds / thisRound[2].seconds);
            bestOurs[size_t(round)] = std::min(bestOurs[size_t(round)], thisRound[0].seconds);
            bestCurl[size_t(round)] = std::min(bestCurl[size_t(round)], thisRound[2].seconds);
        }
        for (size_t index = 0; index < std::size(sides); ++index) {
            if (!now[index].error.isEmpty())
                return QStringLiteral("%1 failed: %2").arg(QLatin1String(sides[index].name), now[index].error);
            if (!sameFiles(sources, sides[index].targets))
                return QStringLiteral("%1 brought other bytes than the files'").arg(QLatin1String(sides[index].name));
            std::printf("%-10s %2d at once %9.3f s %9.1f MiB/s %9.3f ms a file\n",
                sides[index].name,
                atOnce,
                now[index].seconds,
                mebibytes / now[index].seconds,
                now[index].seconds * 1000.0 / double(urls.size()));
            sides[index].best.keepBest(now[index]);
        }
        std::printf("%-10s %2d at once time ours/curl %.2f, ours/Qt alone %.2f; ours/curl of the rounds %s\n",
            "",
            atOnce,
            now[0].seconds / now[2].seconds,
            now[0].seconds / now[1].seconds,
            qPrintable(BenchRounds::spreadOf(ratios).toString()));
    }
    std::vector<double> bestRatios;
    for (size_t round = 0; round < bestOurs.size(); ++round)
        bestRatios.push_back(bestOurs[round] / bestCurl[round]);
    std::printf("each at its best: time ours/curl %.2f, ours/Qt alone %.2f, Qt alone/curl %.2f; throughput "
                "ours/curl %.2f\n",
        download.best.seconds / reference.best.seconds,
        download.best.seconds / qt.best.seconds,
        qt.best.seconds / reference.best.seconds,
        reference.best.seconds / download.best.seconds);
    std::printf("each at its best way in each round: time ours/curl %s\n",
        qPrintable(BenchRounds::spreadOf(bestRatios).toString()));
    std::printf("goals: throughput ours/curl at least 0.90 for the large file, time ours/curl at most 1.50 for small "
                "files\n");
    std::fflush(stdout);
    return QString();
}

// The files again from a server over HTTPS, its certificate issued by an authority made here, which Download's
// manager trusts as the client's publisher authorities and curl through --cacert. Returns the reason when it could
// not measure.
QString compareOverHttps(NetworkManager& manager,
    QNetworkAccessManager& plainManager,
    const QString& tlsFolder,
    const QString& served,
    const QStringList& sources,
    const QString& title,
    const QString& targetFolder,
    qint64 totalBytes,
    int rounds)
{
    QDir().mkpath(tlsFolder);
    TestTls tls(tlsFolder);
    if (!tls.make())
        return QStringLiteral("cannot make the certificates (openssl)");
    Server server(served, &tls);
    if (!server.start())
        return QStringLiteral("no HTTPS server could be started");
    QList<QUrl> urls;
    for (const QString& source : sources) {
        const QString name = QFileInfo(source).fileName();
        server.add(name);
        urls << server.url(name);
    }
    const QUrl origin = server.url(QString()).adjusted(QUrl::RemovePath);
    PlatformSslConfiguration::install(PlatformSslConfiguration(tls.certificate(QStringLiteral("client")),
        tls.key(QStringLiteral("client")),
        { tls.certificate(QStringLiteral("ca")) },
        { origin }));
    std::printf("\nHTTPS server: %s at %s\n", qPrintable(server.name()), qPrintable(origin.toString()));
    const QString error = compare(manager,
        plainManager,
        title,
        sources,
        urls,
        targetFolder,
        totalBytes,
        rounds,
        { QStringLiteral("--cacert"), tls.signing().certificatePath(QStringLiteral("ca")) });
    PlatformSslConfiguration::install(PlatformSslConfiguration());
    return error;
}

// Returns the reason when it could not measure.
QString speedLimits(
    NetworkManager& manager, Server& server, const QString& folder, const QList<qint64>& limits, int seconds)
{
    std::printf("\nspeed limit: the average rate of a whole download of %d seconds' worth at the limit\n", seconds);
    std::printf("%12s %12s %10s %12s\n", "limit KiB/s", "rate KiB/s", "seconds", "rate/limit");
    for (const qint64 limit : limits) {
        const QString name = QStringLiteral("limited-%1.bin").arg(limit);
        const QString source = QDir(folder).filePath(name);
        const qint64 size = limit * seconds;
        if (!BenchFiles::writeRandomFile(source, size))
            return QStringLiteral("cannot write %1").arg(source);
        server.add(name);
        const QString target = QDir(folder).filePath(QStringLiteral("limited-target.bin"));
        QString error;
        QElapsedTimer timer;
        timer.start();
        const bool done
            = downloadAll(manager, { server.url(name) }, { target }, limit, &error, 1, stallTimeoutMs + 2000 * seconds);
        const double elapsed = double(timer.nsecsElapsed()) / 1e9;
        if (!done)
            return QStringLiteral("the download limited to %1 KiB/s failed: %2").arg(limit / 1024).arg(error);
        if (fileDigest(source) != fileDigest(target))
            return QStringLiteral("the download limited to %1 KiB/s brought other bytes").arg(limit / 1024);
        const double rate = double(size) / elapsed;
        std::printf("%12lld %12.1f %10.2f %12.3f\n",
            static_cast<long long>(limit / 1024),
            rate / 1024.0,
            elapsed,
            rate / double(limit));
        std::fflush(stdout);
    }
    std::printf("goal: rate/limit within 0.95 and 1.05\n");
    return QString();
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_Download"));
    QCommandLineParser parser;
    const QCommandLineOption largeOption(
        QStringLiteral("large-mib"), QStringLiteral("Size of the large file in MiB."), QStringLiteral("n"), "512");
    const QCommandLineOption filesOption(
        QStringLiteral("files"), QStringLiteral("Number of small files."), QStringLiteral("n"), "500");
    const QCommandLineOption fileSizeOption(
        QStringLiteral("file-kib"), QStringLiteral("Size of each small file in KiB."), QStringLiteral("n"), "64");
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"), QStringLiteral("Timed rounds; the best counts."), QStringLiteral("n"), "3");
    const QCommandLineOption limitsOption(QStringLiteral("limits-kib"),
        QStringLiteral("Speed limits to measure, in KiB/s, separated by commas; none for an empty list."),
        QStringLiteral("list"),
        QStringLiteral("256,1024,4096"));
    const QCommandLineOption secondsOption(QStringLiteral("limit-seconds"),
        QStringLiteral("How long each limited download should take."),
        QStringLiteral("n"),
        "5");
    BenchProgram::parse(parser,
        QStringLiteral("Download beside curl over loopback, and the speed limit."),
        { largeOption, filesOption, fileSizeOption, roundsOption, limitsOption, secondsOption });
    const qint64 largeSize = BenchProgram::number(parser, largeOption) * qint64(1024 * 1024);
    const int fileCount = BenchProgram::number(parser, filesOption);
    const qint64 fileSize = BenchProgram::number(parser, fileSizeOption) * qint64(1024);
    const int rounds = BenchProgram::number(parser, roundsOption);
    const int seconds = BenchProgram::number(parser, secondsOption);
    QList<qint64> limits = BenchProgram::numbers(parser, limitsOption);
    for (qint64& limit : limits)
        limit *= 1024;
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        return BenchProgram::cannotMeasure(QStringLiteral("curl, the reference, is not installed"));

    QTemporaryDir root;
    if (!root.isValid())
        return BenchProgram::cannotMeasure(
            QStringLiteral("cannot create a temporary folder: %1").arg(root.errorString()));
    BenchProgram::removeOnSignal(root.path());
    const QString served = root.filePath(QStringLiteral("served"));
    const QString targets = root.filePath(QStringLiteral("targets"));
    QDir().mkpath(served);
    QDir().mkpath(targets);
    Server server(served);
    if (!server.start())
        return BenchProgram::cannotMeasure(QStringLiteral("no server could be started"));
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
    if (!written)
        return BenchProgram::cannotMeasure(QStringLiteral("cannot write the files (disk full?)"));

    NetworkManager manager;
    QNetworkAccessManager plainManager;
    std::printf("best of %d timed round(s) after an untimed one; Download and Qt alone keep the connections of the "
                "untimed round, curl (one process a round) keeps its connections from one file to the next\n",
        rounds);
    QString error = compare(manager,
        plainManager,
        QStringLiteral("one file of %1 MiB").arg(largeSize / (1024 * 1024)),
        { QDir(served).filePath(QStringLiteral("large.bin")) },
        { server.url(QStringLiteral("large.bin")) },
        targets,
        largeSize,
        rounds);
    if (error.isEmpty())
        error = compare(manager,
            plainManager,
            QStringLiteral("%1 files of %2 KiB").arg(fileCount).arg(fileSize / 1024),
            smallSources,
            smallUrls,
            targets,
            fileSize * fileCount,
            rounds);
    if (error.isEmpty())
        error = compareOverHttps(manager,
            plainManager,
            root.filePath(QStringLiteral("tls")),
            served,
            smallSources,
            QStringLiteral("%1 files of %2 KiB over HTTPS").arg(fileCount).arg(fileSize / 1024),
            targets,
            fileSize * fileCount,
            rounds);
    if (error.isEmpty() && !limits.isEmpty())
        error = speedLimits(manager, server, served, limits, seconds);
    return error.isEmpty() ? 0 : BenchProgram::cannotMeasure(error);
}
