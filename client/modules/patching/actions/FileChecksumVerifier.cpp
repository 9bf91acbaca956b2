/*
 * Hashes a file with SHA-1 on a pool thread in steps that a cancel can interrupt, then compares
 * size and digest with the expected values. The state of a check lives in one shared Check, which
 * a run reads and advances, so a later run picks up at the stored offset with the stored digest.
 * start() and cancel() only set flags, and start() launches a run when none is active. The outcome
 * comes back to onRunFinished() on the verifier's thread, which launches again or reports. The
 * setters write to the Check without a lock, so they must be called while no run is active.
 */
#include "client/modules/patching/actions/FileChecksumVerifier.h"

#include "client/modules/patching/actions/FileSystemPool.h"
#include "shared/utils/HashGenerator.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace Modules::Patching {

// Everything a run touches. The runs follow one another, each started after the last has ended, so only the
// cancel flag is shared with the main thread while a run goes on.
struct FileChecksumVerifier::Check
{
    QString path;
    // Owned by the Check once set: closed at the end of a full read, by restart() or by the
    // destructor. It stays open across a cancel so that the next run continues with the same file,
    // even if the path names another by then.
    int fd = -1;
    qint64 offset = 0;
    std::optional<HashGenerator::Digest> digest;
    QString expectedChecksum;
    qint64 expectedSize = -1;
    bool ignoresLetterCase = false;
    std::atomic_bool cancelled { false };
    // Atomic because bytesRead() may look while a run adds to it. restart() leaves it alone, so it
    // counts on across checks.
    std::atomic<qint64> bytesRead { 0 };

    ~Check()
    {
        if (fd >= 0)
            ::close(fd);
    }

    void restart()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        offset = 0;
        digest.reset();
    }
};

FileChecksumVerifier::FileChecksumVerifier(QObject* parent)
    : QObject(parent)
    , m_check(std::make_shared<Check>())
{
}

FileChecksumVerifier::~FileChecksumVerifier()
{
    // The flag goes first, so that the wait lasts no longer than the block being read instead of
    // the rest of the file.
    m_check->cancelled = true;
    m_run.waitForFinished();
}

void FileChecksumVerifier::setFilePath(const QString& path)
{
    m_check->restart();
    m_check->path = path;
}

void FileChecksumVerifier::setDescriptor(int fd)
{
    m_check->restart();
    m_check->path.clear();
    m_check->fd = fd;
}

void FileChecksumVerifier::setExpectedChecksum(const QString& checksum)
{
    m_check->expectedChecksum = checksum;
}

void FileChecksumVerifier::setExpectedSize(qint64 bytes)
{
    m_check->expectedSize = bytes;
}

void FileChecksumVerifier::setIgnoresLetterCase(bool ignores)
{
    m_check->ignoresLetterCase = ignores;
}

void FileChecksumVerifier::start()
{
    m_wanted = true;
    m_pending = true;
    // A run that has not seen the cancel yet simply goes on; one that has stops, and is followed by a new one.
    m_check->cancelled = false;
    if (!m_running)
        launch();
}

void FileChecksumVerifier::cancel()
{
    m_wanted = false;
    m_check->cancelled = true;
}

bool FileChecksumVerifier::isPending() const
{
    return m_pending;
}

qint64 FileChecksumVerifier::bytesRead() const
{
    return m_check->bytesRead;
}

void FileChecksumVerifier::launch()
{
    // The run holds a share of the Check of its own and never touches the verifier's members.
    const std::shared_ptr<Check> check = m_check;
    m_running = true;
    m_run = runAndDeliver(
        QThreadPool::globalInstance(),
        this,
        [check] { return verify(*check); },
        [this](const Outcome& outcome) { onRunFinished(outcome); });
}

void FileChecksumVerifier::onRunFinished(const Outcome& outcome)
{
    m_running = false;
    // Suppose a run stops at offset 1000 and start() is called before its outcome arrives:
    // m_running is still true, so start() launches nothing, and the launch here goes on from 1000.
    // Without a new start(), m_pending stays true and a later start() resumes.
    if (outcome.result == Result::Stopped) {
        if (m_wanted)
            launch();
        return;
    }
    // Cleared before the signals, so that a slot that starts another check finds the verifier
    // idle.
    m_pending = false;
    m_wanted = false;
    if (outcome.result == Result::Matched)
        emit verificationCompleted();
    else
        emit verificationFailed(outcome.error);
}

FileChecksumVerifier::Outcome FileChecksumVerifier::verify(Check& check)
{
    if (check.fd < 0) {
        check.fd = ::open(QFile::encodeName(check.path).constData(), O_RDONLY | O_CLOEXEC);
        if (check.fd < 0)
            return { Result::Differs, QStringLiteral("Could not open file at %1.").arg(check.path) };
    }
    if (!check.digest)
        check.digest.emplace(QCryptographicHash::Sha1);
    const std::unique_ptr<char[]> block(new char[HashGenerator::fileBlockBytes]);
    for (;;) {
        if (check.cancelled)
            return { Result::Stopped, QString() };
        // Reading at an explicit offset makes resuming independent of the descriptor's own
        // position.
        const ssize_t count
            = ::pread(check.fd, block.get(), size_t(HashGenerator::fileBlockBytes), off_t(check.offset));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return { Result::Differs, QStringLiteral("Could not read file at %1.").arg(check.path) };
        if (count == 0)
            break;
        check.digest->addData(block.get(), count);
        check.offset += count;
        check.bytesRead += count;
        // Never hash more of a file than it should hold.
        if (check.expectedSize >= 0 && check.offset > check.expectedSize)
            break;
    }
    ::close(check.fd);
    check.fd = -1;
    // This is what was read, not necessarily the file's full size. With 0 bytes expected and 5
    // present, the first block brings the offset to 5, the loop ends, and 5 is reported against 0.
    const qint64 size = check.offset;
    check.offset = 0;
    if (check.expectedSize >= 0 && size != check.expectedSize)
        return { Result::Differs,
            QStringLiteral("Actual size %1 does not match expected size %2 of file %3")
                .arg(size)
                .arg(check.expectedSize)
                .arg(check.path) };
    const QString actual = QString::fromLatin1(check.digest->hexResult());
    check.digest.reset();
    const Qt::CaseSensitivity letterCase = check.ignoresLetterCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (actual.compare(check.expectedChecksum, letterCase) == 0)
        return { Result::Matched, QString() };
    return { Result::Differs,
        QStringLiteral("Actual checksum %1 does not match expected checksum %2 of file %3")
            .arg(actual, check.expectedChecksum, check.path) };
}

}

#include "moc_FileChecksumVerifier.cpp"
