#include "shared/platform/PendingFile.h"

#include <QThreadPool>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Readable by all but writable by the owner only, less the umask, until a file in place lends its mode.
constexpr mode_t newFileMode = 0666;

// How far the worker may fall behind before a write waits for it: enough to ride out the disk's pauses, and
// little beside the rest of a client that keeps several downloads going.
constexpr qint64 writeBehindLimit = 8 * 1024 * 1024;

// The workers of all devices writing behind, a device's bytes going to one of them at a time. A pool of their
// own, so that they never queue behind the jobs that wait for them.
Q_GLOBAL_STATIC(QThreadPool, writeBehindPool)

QString errorText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// The SHA-1 of the bytes added so far, by OpenSSL, which uses the processor's hashing instructions: several times
// the speed of Qt's own, on every byte a download brings. Should OpenSSL fail, the digest is unknown (the caller
// then reads the file).
class RunningSha1
{
public:
    RunningSha1() { reset(); }
    RunningSha1(const RunningSha1&) = delete;
    RunningSha1& operator=(const RunningSha1&) = delete;

    void reset()
    {
        m_failed = !m_context || EVP_DigestInit_ex2(m_context.get(), sha1(), nullptr) != 1;
        clearErrorsIfFailed();
    }

    void add(const char* data, qint64 size)
    {
        m_failed = m_failed || EVP_DigestUpdate(m_context.get(), data, size_t(size)) != 1;
        clearErrorsIfFailed();
    }

    // Lower-case hexadecimal; empty when unknown. The sum goes on after it.
    QByteArray hex() const
    {
        const std::unique_ptr<EVP_MD_CTX, ContextDeleter> copy(EVP_MD_CTX_new());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (m_failed || !copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1
            || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) {
            ERR_clear_error();
            return QByteArray();
        }
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

private:
    struct ContextDeleter
    {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    // Fetched once for the process: a fetch looks the algorithm up under a lock.
    static const EVP_MD* sha1()
    {
        static const EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        return digest;
    }

    void clearErrorsIfFailed()
    {
        if (m_failed)
            ERR_clear_error();
    }

    std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context { EVP_MD_CTX_new() };
    bool m_failed = false;
};

}

// The file's bytes as they go in: written and hashed here, on the device's thread or on a worker writing behind.
// While a worker works through the device's queue, it alone touches the file and the hash; everyone else waits
// until it has caught up.
class PendingFile::Writer
{
public:
    struct Chunk
    {
        QByteArray bytes;
        qint64 at = 0;
    };

    // Writes the bytes at the offset and hashes what went in; the count written, short (-1 for nothing) with
    // errno set when the write failed.
    qint64 write(const char* data, qint64 size, qint64 at);
    // Works through the queue, then tells the device on its own thread.
    void work(PendingFile* device);
    // Waits until the queue is written (for at most msecs unless negative); the failure's errno, ETIMEDOUT when
    // the time ran out, 0 when every byte handed on is in the file.
    int catchUp(int msecs);
    // Forgets the bytes not yet written, and waits for the one write under way.
    void drop();

    int fd = -1;
    RunningSha1 hash;
    qint64 hashedLength = 0;
    bool inOrder = true;

    // Writing behind: the rest is the queue's, under the mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> chunks;
    // The bytes handed on and not yet written, those of the write under way included.
    qint64 pending = 0;
    // The size the file has once they are; -1 when only the file can tell. Kept while the device is open, as only
    // the device writes to the file then, so that telling the size takes no call to the system.
    qint64 end = -1;
    bool working = false;
    // The errno of a write that failed since the device was opened.
    int failure = 0;
    // Written since the device was last told, and whether the telling is on its way.
    qint64 sinceNotice = 0;
    bool noticePosted = false;
};

qint64 PendingFile::Writer::write(const char* data, qint64 size, qint64 at)
{
    qint64 written = 0;
    int error = 0;
    while (written < size) {
        const ssize_t count = ::pwrite(fd, data + written, size_t(size - written), off_t(at + written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count == 0 ? ENOSPC : errno;
            break;
        }
        written += count;
    }
    if (written > 0 && inOrder && at == hashedLength) {
        hash.add(data, written);
        hashedLength += written;
    } else if (written > 0) {
        inOrder = false;
    }
    if (written == size)
        return written;
    errno = error;
    return written > 0 ? written : -1;
}

void PendingFile::Writer::work(PendingFile* device)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!chunks.empty()) {
        const Chunk chunk = std::move(chunks.front());
        chunks.pop_front();
        lock.unlock();
        const qint64 size = chunk.bytes.size();
        const qint64 written = write(chunk.bytes.constData(), size, chunk.at);
        const int error = errno;
        lock.lock();
        pending -= size;
        sinceNotice += std::max<qint64>(written, 0);
        if (written < size) {
            failure = error != 0 ? error : EIO;
            end = -1;
            // What follows would stand after a gap; a device writing at once would not have taken it either.
            for (const Chunk& dropped : chunks)
                pending -= dropped.bytes.size();
            chunks.clear();
        }
        changed.notify_all();
    }
    // Still under the lock and still working, so the device, which waits for the worker before it goes, is there.
    if (!noticePosted) {
        noticePosted = true;
        QMetaObject::invokeMethod(
            device, [device] { device->onCaughtUp(); }, Qt::QueuedConnection);
    }
    working = false;
    changed.notify_all();
}

int PendingFile::Writer::catchUp(int msecs)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto caughtUp = [this] { return !working; };
    if (msecs < 0)
        changed.wait(lock, caughtUp);
    else if (!changed.wait_for(lock, std::chrono::milliseconds(msecs), caughtUp))
        return ETIMEDOUT;
    return failure;
}

void PendingFile::Writer::drop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (const Chunk& dropped : chunks)
        pending -= dropped.bytes.size();
    chunks.clear();
    end = -1;
    changed.wait(lock, [this] { return !working; });
}

PendingFile::PendingFile(int folderFd, const QByteArray& name, QObject* parent)
    : PendingFile(folderFd, name, Unnamed, parent)
{
}

PendingFile::PendingFile(int folderFd, const QByteArray& name, Kind kind, QObject* parent)
    : QIODevice(parent)
    , m_folderFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0))
    , m_name(name)
    , m_kind(kind)
    , m_writer(std::make_shared<Writer>())
{
    if (m_folderFd < 0)
        return;
    const bool made = kind == Resumable ? AtomicFile::openPartialAt(m_folderFd, m_name, newFileMode, &m_pending, &m_new)
                                        : AtomicFile::createPendingAt(m_folderFd, m_name, newFileMode, &m_pending);
    if (!made)
        m_pending.fd = -1;
    m_writer->fd = m_pending.fd;
}

PendingFile::~PendingFile()
{
    // A resumable file keeps every byte it was given for the next run; any other goes, and its bytes with it.
    if (m_kind == Resumable)
        m_writer->catchUp(-1);
    else
        m_writer->drop();
    if (m_folderFd < 0)
        return;
    if (m_kind == Resumable && m_pending.fd >= 0)
        ::close(m_pending.fd);
    else
        AtomicFile::discardPendingAt(m_folderFd, m_pending);
    ::close(m_folderFd);
}

bool PendingFile::isNew() const
{
    return m_new;
}

void PendingFile::discard()
{
    m_writer->drop();
    if (isOpen())
        close();
    if (m_folderFd >= 0 && !m_committed)
        AtomicFile::discardPendingAt(m_folderFd, m_pending);
}

bool PendingFile::isValid() const
{
    return m_pending.fd >= 0;
}

QByteArray PendingFile::name() const
{
    return m_name;
}

int PendingFile::descriptor() const
{
    return m_pending.fd;
}

void PendingFile::setWriteBehind(bool writeBehind)
{
    if (!isOpen())
        m_writeBehind = writeBehind;
}

bool PendingFile::writesBehind() const
{
    return m_writeBehind;
}

QString PendingFile::writeFailure() const
{
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    return m_writer->failure != 0 ? errorText(m_writer->failure) : QString();
}

bool PendingFile::open(OpenMode mode)
{
    if (!isValid() || m_committed) {
        setErrorString(QStringLiteral("The file is no longer open for writing"));
        return false;
    }
    m_synced = false;
    // Emptied, the file needs none of the bytes still to be written; otherwise they go first.
    if (mode & Truncate)
        m_writer->drop();
    else
        m_writer->catchUp(-1);
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->failure = 0;
        // Whoever held the descriptor while the device was closed may have changed the file.
        m_writer->end = -1;
    }
    // A new file is empty already: cutting it would only stamp its times, which costs the file system more than a
    // look at its size, for every one of thousands of small files a download opens (twice).
    struct stat status = {};
    const bool empty = (mode & Truncate) && ::fstat(m_pending.fd, &status) == 0 && status.st_size == 0;
    if ((mode & Truncate) && !empty && ::ftruncate(m_pending.fd, 0) != 0) {
        setErrorString(errorText(errno));
        return false;
    }
    if (mode & Truncate) {
        m_writer->hash.reset();
        m_writer->hashedLength = 0;
        m_writer->inOrder = true;
    }
    // As with QFile, appending and truncating imply writing.
    if (mode & (Append | Truncate))
        mode |= WriteOnly;
    if (!QIODevice::open(mode | Unbuffered))
        return false;
    if (mode & Truncate) {
        // Only the device writes to the file while it is open: its size is known without asking the system.
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->end = 0;
    }
    if (mode & Append)
        QIODevice::seek(size());
    return true;
}

void PendingFile::close()
{
    // Whoever looks at the file once the device is closed finds every byte it was given.
    m_writer->catchUp(-1);
    QIODevice::close();
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    m_writer->end = -1;
}

bool PendingFile::isSequential() const
{
    return false;
}

qint64 PendingFile::size() const
{
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    if (m_writer->end >= 0)
        return m_writer->end;
    struct stat status = {};
    const qint64 size = isValid() && ::fstat(m_pending.fd, &status) == 0 ? qint64(status.st_size) : 0;
    // While a worker writes the file grows; it tells its end once it is known again.
    if (isOpen() && !m_writer->working && m_writer->failure == 0)
        m_writer->end = size;
    return size;
}

qint64 PendingFile::bytesToWrite() const
{
    if (!m_writeBehind)
        return QIODevice::bytesToWrite();
    std::lock_guard<std::mutex> lock(m_writer->mutex);
    return m_writer->pending;
}

bool PendingFile::resize(qint64 size)
{
    if (!isValid() || m_committed || size < 0) {
        setErrorString(QStringLiteral("The file cannot be resized"));
        return false;
    }
    m_writer->catchUp(-1);
    int result;
    do
        result = ::ftruncate(m_pending.fd, off_t(size));
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        setErrorString(errorText(errno));
        return false;
    }
    m_synced = false;
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->end = -1;
    }
    if (size == 0) {
        m_writer->hash.reset();
        m_writer->hashedLength = 0;
        m_writer->inOrder = true;
    } else if (size < m_writer->hashedLength) {
        m_writer->inOrder = false;
    }
    if (isOpen() && pos() > size)
        QIODevice::seek(size);
    return true;
}

bool PendingFile::waitForBytesWritten(int msecs)
{
    return m_writer->catchUp(msecs) == 0;
}

bool PendingFile::makeExecutableIfProgram()
{
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    m_writer->catchUp(-1);
    char start[4] = {};
    ssize_t count;
    do
        count = ::pread(m_pending.fd, start, sizeof start, 0);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return false;
    const bool script = count >= 2 && start[0] == '#' && start[1] == '!';
    const bool elf = count == 4 && std::memcmp(start, "\177ELF", 4) == 0;
    if (!script && !elf)
        return true;
    struct stat status = {};
    if (::fstat(m_pending.fd, &status) != 0)
        return false;
    const mode_t mode = status.st_mode & 07777;
    m_synced = false;
    return ::fchmod(m_pending.fd, mode | ((mode & 0444) >> 2)) == 0;
}

bool PendingFile::sync()
{
    if (!isValid()) {
        errno = EBADF;
        return false;
    }
    if (const int failure = m_writer->catchUp(-1)) {
        errno = failure;
        return false;
    }
    const bool synced = ::fsync(m_pending.fd) == 0;
    m_synced = synced;
    return synced;
}

bool PendingFile::commit()
{
    if (!isValid() || m_committed) {
        errno = EBADF;
        return false;
    }
    // A file that misses a byte it was given never takes the name.
    if (const int failure = m_writer->catchUp(-1)) {
        errno = failure;
        return false;
    }
    if (!AtomicFile::commitPendingAt(
            m_folderFd, m_pending, m_name, std::nullopt, AtomicFile::LinkAtName::Replace, m_synced))
        return false;
    m_committed = true;
    return true;
}

bool PendingFile::isCommitted() const
{
    return m_committed;
}

qint64 PendingFile::readData(char* data, qint64 maxSize)
{
    m_writer->catchUp(-1);
    for (;;) {
        const ssize_t count = ::pread(m_pending.fd, data, size_t(maxSize), off_t(pos()));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -1;
    }
}

QByteArray PendingFile::writtenSha1() const
{
    m_writer->catchUp(-1);
    const Writer& writer = *m_writer;
    return writer.inOrder && writer.hashedLength == size() ? writer.hash.hex() : QByteArray();
}

qint64 PendingFile::write(const QByteArray& bytes)
{
    if (!m_writeBehind || !isWritable() || bytes.isEmpty() || bytes.size() > writeBehindLimit)
        return QIODevice::write(bytes);
    const qint64 handed = handOn(bytes, pos());
    if (handed > 0)
        QIODevice::seek(pos() + handed);
    return handed;
}

qint64 PendingFile::writeData(const char* data, qint64 size)
{
    m_synced = false;
    const qint64 at = pos();
    if (!m_writeBehind) {
        const qint64 written = m_writer->write(data, size, at);
        const int error = errno;
        {
            std::lock_guard<std::mutex> lock(m_writer->mutex);
            if (m_writer->end >= 0)
                m_writer->end = std::max(m_writer->end, at + std::max<qint64>(written, 0));
        }
        if (written < size)
            setErrorString(errorText(error));
        return written;
    }
    for (qint64 handed = 0; handed < size;) {
        const qint64 piece = std::min(size - handed, writeBehindLimit);
        if (handOn(QByteArray(data + handed, int(piece)), at + handed) < 0)
            return -1;
        handed += piece;
    }
    return size;
}

qint64 PendingFile::handOn(const QByteArray& bytes, qint64 at)
{
    m_synced = false;
    Writer& writer = *m_writer;
    std::unique_lock<std::mutex> lock(writer.mutex);
    // A disk that falls far behind holds the caller up, rather than the bytes piling up in memory.
    writer.changed.wait(lock, [&] { return writer.pending < writeBehindLimit || writer.failure != 0; });
    if (writer.failure != 0) {
        setErrorString(errorText(writer.failure));
        return -1;
    }
    if (writer.end < 0) {
        struct stat status = {};
        writer.end = ::fstat(m_pending.fd, &status) == 0 ? qint64(status.st_size) : 0;
    }
    writer.end = std::max(writer.end, at + bytes.size());
    writer.chunks.push_back({ bytes, at });
    writer.pending += bytes.size();
    if (!writer.working) {
        writer.working = true;
        writeBehindPool()->start([this, shared = m_writer] { shared->work(this); });
    }
    return bytes.size();
}

void PendingFile::onCaughtUp()
{
    qint64 written = 0;
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->noticePosted = false;
        written = m_writer->sinceNotice;
        m_writer->sinceNotice = 0;
    }
    emit bytesWritten(written);
}

#include "moc_PendingFile.cpp"
