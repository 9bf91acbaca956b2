/*
 * Mounts a FUSE file system from within the test process, so that a test can have file accesses
 * that hang for as long as it wants. mount() leaves requests unanswered, at most replying to the
 * first one; serve() offers a flat, fixed set of files and holds back only chosen operations. Both
 * go through mountFor(); a server thread then loops over nextRequest() until the stop pipe or the
 * end of the mount ends it. Failures come back as text, and an empty string means success.
 */
#include "tests/common/SilentFuseMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <algorithm>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
const char fuseDevice[] = "/dev/fuse";
const char fileSystemType[] = "fuse";
const char sourceName[] = "zk-silent";
// The mount point's root as the kernel shows it before the file system ever answers: a folder.
const char rootMode[] = "40000";
// Room for any request the kernel sends a file system that lets it write 4 KiB at a time.
constexpr size_t requestBufferSize = 64 * 1024;
constexpr uint32_t largestWrite = 4096;
// A program run from there is read ahead in large pieces, so that little of it is left to read once it runs.
constexpr uint32_t largestReadAhead = 1024 * 1024;
}

SilentFuseMount::~SilentFuseMount()
{
    unmount();
}

QString SilentFuseMount::mount(const QString& folder, uid_t userId, gid_t groupId, Answers answers)
{
    const QString whyNot = mountFor(folder, userId, groupId, false);
    // Without FirstOnly no thread is started and nothing reads the device, so even the kernel's
    // first request stays unanswered.
    if (!whyNot.isEmpty() || answers != Answers::FirstOnly)
        return whyNot;
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        return QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    m_server = std::thread([this] { serveFirstOnly(); });
    return QString();
}

QString SilentFuseMount::serve(const QString& folder,
    uid_t userId,
    gid_t groupId,
    const QList<File>& files,
    const QList<uint32_t>& unanswered)
{
    // allow_other lets users other than the one named in the mount options reach the files;
    // mount() does without it.
    const QString whyNot = mountFor(folder, userId, groupId, true);
    if (!whyNot.isEmpty())
        return whyNot;
    // The files and ids are set before the thread starts, because it reads them without a lock.
    m_files = files;
    m_userId = userId;
    m_groupId = groupId;
    leaveUnanswered(unanswered);
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        return QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    m_server = std::thread([this] { serveFiles(); });
    return QString();
}

void SilentFuseMount::leaveUnanswered(const QList<uint32_t>& opcodes)
{
    // One bit stands for each opcode: 3 and 15 give 0x8008. Opcodes from 64 on do not fit and are
    // passed over, so they cannot be held back.
    uint64_t bits = 0;
    for (const uint32_t opcode : opcodes) {
        if (opcode < 64)
            bits |= uint64_t(1) << opcode;
    }
    // The new set replaces the old one in a single atomic step, so it can change while the server
    // thread runs; a request that is already held back stays unanswered.
    m_unanswered.store(bits);
}

QString SilentFuseMount::mountFor(const QString& folder, uid_t userId, gid_t groupId, bool allowOther)
{
    // An object holds one mount at a time; an earlier one is taken down before its descriptors are
    // overwritten.
    unmount();
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    m_device = ::open(fuseDevice, O_RDWR | O_CLOEXEC);
    if (m_device < 0)
        return QStringLiteral("cannot open %1: %2")
            .arg(QLatin1String(fuseDevice), QString::fromLocal8Bit(std::strerror(errno)));
    // For descriptor 7 and user and group 1000 this reads
    // "fd=7,rootmode=40000,user_id=1000,group_id=1000". The descriptor ties the mount to the
    // device opened above.
    const QByteArray options = QStringLiteral("fd=%1,rootmode=%2,user_id=%3,group_id=%4%5")
                                   .arg(m_device)
                                   .arg(QLatin1String(rootMode))
                                   .arg(userId)
                                   .arg(groupId)
                                   .arg(allowOther ? QStringLiteral(",allow_other") : QString())
                                   .toLatin1();
    const QByteArray target = QFile::encodeName(folder);
    if (::mount(sourceName, target.constData(), fileSystemType, MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        // Saved first, because close() may overwrite errno before the message is made.
        const int error = errno;
        ::close(m_device);
        m_device = -1;
        return QStringLiteral("the kernel refused a FUSE mount: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    // Set only once the mount exists, as unmount() takes a non-empty folder to mean that there is
    // something to detach.
    m_folder = folder;
    return QString();
}

// Waits for the next request and returns its length, at least that of a header; 0 tells the server
// loops to end.
size_t SilentFuseMount::nextRequest(char* buffer, size_t size)
{
    for (;;) {
        pollfd watched[2] = { { m_device, POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        // The stop pipe goes before any waiting request, and an error or hang-up on the device
        // means that the mount is gone.
        if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return 0;
        const ssize_t length = ::read(m_device, buffer, size);
        // ENOENT means that the request was withdrawn before it could be read, for instance
        // because its caller was interrupted; the next one may still come.
        if (length < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
            continue;
        // Other read errors end here as well: the cast keeps the comparison signed, so that -1
        // counts as less than the header's size.
        if (length < ssize_t(sizeof(fuse_in_header)))
            return 0;
        return size_t(length);
    }
}

void SilentFuseMount::answer(uint64_t unique, int error, const void* data, size_t size)
{
    // The kernel matches the reply to its request by unique and expects the error negated: ENOENT
    // without data goes out as a 16-byte header with error -2. Header and data leave in one
    // writev(), since the kernel takes a reply only as a whole.
    fuse_out_header header = {};
    header.len = uint32_t(sizeof header + size);
    header.error = -error;
    header.unique = unique;
    iovec parts[2] = { { &header, sizeof header }, { const_cast<void*>(data), size } };
    (void)!::writev(m_device, parts, size > 0 ? 2 : 1);
}

namespace {

// What the kernel proposes the file system can do, it can do.
fuse_init_out initAnswer()
{
    // Fields left at zero, flags among them, accept no optional feature.
    fuse_init_out init = {};
    init.major = FUSE_KERNEL_VERSION;
    init.minor = FUSE_KERNEL_MINOR_VERSION;
    init.max_write = largestWrite;
    init.max_readahead = largestReadAhead;
    return init;
}

}

void SilentFuseMount::serveFirstOnly()
{
    std::vector<char> request(requestBufferSize);
    bool answered = false;
    // Requests after the first answer are still taken off the device but dropped, so their callers
    // go on waiting until unmount().
    while (const size_t length = nextRequest(request.data(), request.size())) {
        Q_UNUSED(length)
        if (answered)
            continue;
        // The kernel's first request asks what the file system can do.
        fuse_in_header header;
        std::memcpy(&header, request.data(), sizeof header);
        if (header.opcode != FUSE_INIT)
            continue;
        const fuse_init_out init = initAnswer();
        answer(header.unique, 0, &init, sizeof init);
        answered = true;
    }
}

void SilentFuseMount::serveFiles()
{
    // FUSE gives the root node 1, so the file at index i gets node i + 2: the first file is node
    // 2.
    constexpr uint64_t rootNode = 1;
    std::vector<char> request(requestBufferSize);
    // The files never change: what the kernel keeps of them stays good.
    const uint64_t changed = uint64_t(::time(nullptr));
    // Fills in the attributes of the root or of a file; false for a node that is neither, which
    // the callers answer with ENOENT.
    const auto attributesOf = [this, changed](uint64_t node, fuse_attr* attributes) {
        *attributes = {};
        attributes->ino = node;
        attributes->uid = m_userId;
        attributes->gid = m_groupId;
        attributes->blksize = 4096;
        attributes->atime = attributes->mtime = attributes->ctime = changed;
        if (node == rootNode) {
            attributes->mode = S_IFDIR | 0755;
            attributes->nlink = 2;
            return true;
        }
        const qsizetype index = qsizetype(node) - 2;
        if (index < 0 || index >= m_files.size())
            return false;
        attributes->mode = S_IFREG | m_files.at(index).mode;
        attributes->nlink = 1;
        attributes->size = uint64_t(m_files.at(index).content.size());
        // Counted in units of 512 bytes and rounded up: 1000 bytes take 2 blocks.
        attributes->blocks = (attributes->size + 511) / 512;
        return true;
    };
    while (const size_t length = nextRequest(request.data(), request.size())) {
        fuse_in_header header;
        std::memcpy(&header, request.data(), sizeof header);
        const char* body = request.data() + sizeof header;
        const size_t bodyLength = length - sizeof header;
        // The range is tested first, as a shift by 64 or more is undefined. The check stands
        // before the switch, so that any opcode below 64 can be held back, FUSE_INIT included.
        if (header.opcode < 64 && (m_unanswered.load() & (uint64_t(1) << header.opcode)))
            continue;
        switch (header.opcode) {
        case FUSE_INIT: {
            const fuse_init_out init = initAnswer();
            answer(header.unique, 0, &init, sizeof init);
            break;
        }
        case FUSE_LOOKUP: {
            // The body is the name with a closing zero byte; strnlen() keeps the search for it
            // within the bytes that were read.
            const QString name = QFile::decodeName(QByteArray(body, int(strnlen(body, bodyLength))));
            // The validity times stay zero, so the kernel does not rely on this entry for later
            // lookups but asks again.
            fuse_entry_out entry = {};
            for (qsizetype index = 0; index < m_files.size() && !entry.nodeid; ++index) {
                if (header.nodeid == rootNode && m_files.at(index).name == name)
                    entry.nodeid = uint64_t(index) + 2;
            }
            if (entry.nodeid && attributesOf(entry.nodeid, &entry.attr))
                answer(header.unique, 0, &entry, sizeof entry);
            else
                answer(header.unique, ENOENT);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out attributes = {};
            if (attributesOf(header.nodeid, &attributes.attr))
                answer(header.unique, 0, &attributes, sizeof attributes);
            else
                answer(header.unique, ENOENT);
            break;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out opened = {};
            // Lets the kernel keep the pages it has cached from an earlier open, so a later read
            // of them may send no request at all.
            opened.open_flags = FOPEN_KEEP_CACHE;
            answer(header.unique, 0, &opened, sizeof opened);
            break;
        }
        case FUSE_READ: {
            fuse_read_in read = {};
            std::memcpy(&read, body, std::min(sizeof read, bodyLength));
            const qsizetype index = qsizetype(header.nodeid) - 2;
            const QByteArray content = index >= 0 && index < m_files.size() ? m_files.at(index).content : QByteArray();
            // Both ends are clamped to the content: of 100 bytes, a read of 4096 at offset 90
            // gives 10, and one at offset 200 gives none, which the reader sees as the end of the
            // file.
            const qint64 from = std::min<qint64>(qint64(read.offset), content.size());
            const qint64 count = std::min<qint64>(qint64(read.size), content.size() - from);
            answer(header.unique, 0, content.constData() + from, size_t(count));
            break;
        }
        // An empty answer ends the listing, so the folder looks empty although its files open by
        // name.
        case FUSE_READDIR:
            answer(header.unique, 0);
            break;
        case FUSE_STATFS: {
            const fuse_statfs_out statistics = {};
            answer(header.unique, 0, &statistics, sizeof statistics);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_ACCESS:
            answer(header.unique, 0);
            break;
        // Nothing is answered for these.
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
        case FUSE_DESTROY:
            break;
        default:
            // An operation not handled here gets an error at once, so that only the chosen ones
            // leave a caller waiting.
            answer(header.unique, ENOSYS);
            break;
        }
    }
}

// Each step checks whether there is something to undo, so this may run with nothing mounted, after
// a failed start or twice in a row.
void SilentFuseMount::unmount()
{
    if (!m_folder.isEmpty()) {
        // Detached, it is gone for new lookups at once; closing the device ends the requests that wait.
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
        m_folder.clear();
    }
    // The write sends the one zero byte of the empty string literal, which wakes the thread from
    // its poll. It is joined before the pipe and the device are closed, since it uses both.
    if (m_server.joinable()) {
        (void)!::write(m_stop[1], "", 1);
        m_server.join();
    }
    for (int& end : m_stop) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    if (m_device >= 0) {
        ::close(m_device);
        m_device = -1;
    }
}

bool SilentFuseMount::waitsForAnAnswer(const QString& task)
{
    // The file names the kernel function in which the task sleeps; request_wait_answer is where
    // FUSE waits for its server. A task that has ended, or whose file cannot be read, gives false.
    QFile channel(QStringLiteral("/proc/%1/wchan").arg(task));
    return channel.open(QIODevice::ReadOnly) && channel.readAll() == "request_wait_answer";
}
