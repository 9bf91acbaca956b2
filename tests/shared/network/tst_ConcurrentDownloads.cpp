#include "shared/network/Download.h"

#include "shared/network/NetworkManager.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/PendingFile.h"
#include "tests/common/NginxServer.h"
#include "tests/common/RequestPaths.h"
#include "tests/common/TestDeltas.h"
#include "tests/common/TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

// Many large files of the same size and distinct content, fetched the way an install fetches them: twelve at a time
// through several managers, into files written behind, with some paused and resumed, dropped and started afresh,
// cut short by the server and resumed by the next attempt, or stalled until the transfer time-out. Every file must
// end with its own bytes: the same size everywhere makes another file's body, or pieces in the wrong order, look
// complete to everything but the content.
namespace {

using Response = TestHttpServer::Response;

// The size of the files an install benchmark fetches; large enough that each comes in many pieces.
constexpr int fileSize = 536870;
constexpr int filesPerRound = 48;
constexpr int rounds = 6;
constexpr int managerCount = 3;
// The client's concurrency.
constexpr int inFlight = 12;
// Short enough that the stalled answers cost little, far longer than any pause of a loopback server.
constexpr int transferTimeoutMs = 5000;

QByteArray sha1(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

enum class Kind {
    // Straight from nginx.
    Plain,
    // Paused at each quarter and started again at once: each new attempt goes on where the file ends.
    PausedAndResumed,
    // Dropped once half is in; a new download fetches the file into a new target.
    DroppedAndRestarted,
    // The server closes the connection halfway; the next attempt asks for the rest.
    CutAndRetried,
    // The server stops sending halfway; the transfer time-out ends the attempt and the next asks for the rest.
    StalledAndRetried,
};

Kind kindOf(int index)
{
    switch (index % 8) {
    case 4:
        return Kind::PausedAndResumed;
    case 5:
        return Kind::DroppedAndRestarted;
    case 6:
        return Kind::CutAndRetried;
    case 7:
        return index % 16 == 7 ? Kind::StalledAndRetried : Kind::CutAndRetried;
    default:
        return Kind::Plain;
    }
}

struct Job
{
    int index = 0;
    Kind kind = Kind::Plain;
    QUrl url;
    QByteArray expectedSha1;
    QByteArray name;
    std::unique_ptr<Download> download;
    bool interrupted = false;
    // Pauses so far, and whether one is on its way.
    int pauses = 0;
    bool pausing = false;
    bool done = false;
    QString failure;
    QByteArray receivedSha1;
};

}

class tst_ConcurrentDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void everyFileGetsItsOwnBytes();

private:
    void runRound(int round);
    void begin(Job& job, NetworkManager* manager);
    void interrupt(Job& job, NetworkManager* manager);
    void conclude(Job& job);

    QTemporaryDir m_root;
    std::unique_ptr<NginxServer> m_nginx;
    QString m_nginxError;
    TestHttpServer m_server;
    std::vector<std::unique_ptr<NetworkManager>> m_managers;
    QString m_targets;
    int m_folderFd = -1;
    int m_running = 0;
    // Whether the managers of the current row take the light path.
    bool m_lightPath = false;
};

void tst_ConcurrentDownloads::initTestCase_data()
{
    RequestPaths::addRows();
}

void tst_ConcurrentDownloads::init()
{
    m_lightPath = RequestPaths::light();
    for (const std::unique_ptr<NetworkManager>& manager : m_managers)
        manager->setLightPathEnabled(m_lightPath);
}

void tst_ConcurrentDownloads::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("served")));
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("targets")));
    QVERIFY(m_server.listen());
    for (int index = 0; index < managerCount; ++index) {
        m_managers.push_back(std::make_unique<NetworkManager>());
        m_managers.back()->setTransferTimeout(transferTimeoutMs);
    }
    if (NginxServer::program().isEmpty()) {
        m_nginxError = QStringLiteral("nginx is not installed");
        return;
    }
    m_nginx = std::make_unique<NginxServer>(m_root.filePath(QStringLiteral("served")));
    if (!m_nginx->start())
        QFAIL(qPrintable(m_nginx->error()));
}

void tst_ConcurrentDownloads::everyFileGetsItsOwnBytes()
{
    if (!m_nginx)
        QSKIP(qPrintable(m_nginxError));
    for (int round = 0; round < rounds; ++round) {
        runRound(round);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_ConcurrentDownloads::runRound(int round)
{
    m_targets = m_root.filePath(
        QStringLiteral("targets/%1/%2").arg(m_lightPath ? QStringLiteral("light") : QStringLiteral("qt")).arg(round));
    QVERIFY(QDir().mkpath(m_targets));
    m_folderFd = ::open(QFile::encodeName(m_targets).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(m_folderFd >= 0);
    std::vector<std::unique_ptr<Job>> jobs;
    for (int index = 0; index < filesPerRound; ++index) {
        auto job = std::make_unique<Job>();
        job->index = index;
        job->kind = kindOf(index);
        const QByteArray content = TestDeltas::randomBytes(fileSize, quint32(round * filesPerRound + index + 1));
        job->expectedSha1 = sha1(content);
        job->name = QByteArray("file-") + QByteArray::number(index) + ".bin";
        const QByteArray path = "/" + QByteArray::number(round) + "/" + job->name;
        if (job->kind == Kind::CutAndRetried || job->kind == Kind::StalledAndRetried) {
            Response cut = Response::file(content);
            cut.stopAfter = fileSize / 2 + index * 997;
            cut.stop = job->kind == Kind::CutAndRetried ? TestHttpServer::Stop::Close : TestHttpServer::Stop::Hang;
            Response whole = Response::file(content);
            whole.servesRanges = true;
            m_server.setResponses(path, { cut, whole });
            job->url = m_server.url(QString::fromLatin1(path));
        } else {
            const QString served = m_root.filePath(QStringLiteral("served/%1").arg(round));
            QVERIFY(QDir().mkpath(served));
            QFile file(QDir(served).filePath(QString::fromLatin1(job->name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
            job->url = m_nginx->url(QString::fromLatin1(path));
        }
        jobs.push_back(std::move(job));
    }

    size_t next = 0;
    m_running = 0;
    const auto startMore = [&] {
        while (m_running < inFlight && next < jobs.size()) {
            Job& job = *jobs[next];
            begin(job, m_managers[next % managerCount].get());
            ++next;
        }
    };
    // Each ending starts the next file, as the install engine does.
    QTimer pump;
    pump.setInterval(5);
    QObject::connect(&pump, &QTimer::timeout, this, startMore);
    startMore();
    pump.start();
    const bool ended = QTest::qWaitFor(
        [&] {
            for (const auto& job : jobs) {
                if (!job->done)
                    return false;
            }
            return true;
        },
        600000);
    pump.stop();
    ::close(m_folderFd);
    m_folderFd = -1;
    QVERIFY2(ended, "the round did not end");
    for (const auto& job : jobs) {
        const QString what = QStringLiteral("round %1, file %2 (%3)").arg(round).arg(job->index).arg(int(job->kind));
        QVERIFY2(job->failure.isEmpty(), qPrintable(what + QStringLiteral(": ") + job->failure));
        QVERIFY2(job->receivedSha1 == job->expectedSha1, qPrintable(what + QStringLiteral(": other bytes")));
        // Each interruption happened, so that every way in is covered.
        if (job->kind == Kind::PausedAndResumed || job->kind == Kind::DroppedAndRestarted)
            QVERIFY2(job->interrupted, qPrintable(what + QStringLiteral(": never interrupted")));
        if (job->kind == Kind::CutAndRetried || job->kind == Kind::StalledAndRetried)
            QVERIFY2(m_server.requestCount(job->url.path().toLatin1()) >= 2,
                qPrintable(what + QStringLiteral(": no retry")));
    }
}

void tst_ConcurrentDownloads::begin(Job& job, NetworkManager* manager)
{
    ++m_running;
    auto* file = new PendingFile(m_folderFd, job.name + (job.interrupted ? ".again" : ""), PendingFile::Resumable);
    file->setWriteBehind(true);
    job.download = std::make_unique<Download>(job.url, file, manager);
    job.download->setExpectedSize(fileSize);
    Download* download = job.download.get();
    connect(download, &Download::completed, this, [this, &job, file] {
        QFile written(QDir(m_targets).filePath(QString::fromLatin1(AtomicFile::partialName(file->name()))));
        job.receivedSha1 = written.open(QIODevice::ReadOnly) ? sha1(written.readAll()) : QByteArray("unreadable");
        conclude(job);
    });
    connect(download, &Download::failed, this, [this, &job](Download::Error, QNetworkReply::NetworkError, QString why) {
        job.failure = why;
        conclude(job);
    });
    if (job.kind == Kind::PausedAndResumed) {
        // Not from within the download's own signal.
        connect(download, &Download::downloadProgress, this, [this, &job, download](qint64 bytes, qint64) {
            if (job.pausing || job.pauses == 3 || bytes < (job.pauses + 1) * (fileSize / 4))
                return;
            job.pausing = true;
            job.interrupted = true;
            QTimer::singleShot(0, this, [&job, download] {
                job.pausing = false;
                ++job.pauses;
                if (job.done)
                    return;
                download->pause();
                download->start();
            });
        });
    }
    if (!job.interrupted && job.kind == Kind::DroppedAndRestarted) {
        connect(download, &Download::downloadProgress, this, [this, &job, download, manager](qint64 bytes, qint64) {
            if (job.interrupted || bytes < fileSize / 2 || job.download.get() != download)
                return;
            job.interrupted = true;
            // Not from within the download's own signal.
            QTimer::singleShot(0, this, [this, &job, manager] { interrupt(job, manager); });
        });
    }
    job.download->start();
}

void tst_ConcurrentDownloads::interrupt(Job& job, NetworkManager* manager)
{
    if (job.done || !job.download)
        return;
    job.download.reset();
    --m_running;
    begin(job, manager);
}

void tst_ConcurrentDownloads::conclude(Job& job)
{
    if (job.done)
        return;
    job.done = true;
    --m_running;
    // Not from within the download's own signal.
    Download* download = job.download.release();
    download->deleteLater();
}

QTEST_MAIN(tst_ConcurrentDownloads)
#include "tst_ConcurrentDownloads.moc"
