#pragma once

#include "shared/platform/SignatureCheck.h"
#include "shared/platform/UserAccount.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QtGlobal>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

// A file that may lie on a file system of a user's, read for this process by a child of its own. Such a file system
// (a FUSE mount, or an overlay over one, that the user made) may never answer, and whoever opens, reads or closes a
// file there waits in the kernel as long as it likes, for some requests (the flush of a close) even when killed. The
// child opens the file, tells what it is, and reads its bytes as they are asked for; it holds nothing of this
// process's, on kernels from 6.11 not even a copy (SharedMemoryChild::shareNothing), so that one stuck in the kernel
// keeps nothing of this process's open, also once this process is gone. This process waits for it with a bound, and a
// child stuck past it counts against the user's reads that hang (SharedMemoryChild::Work::Read) until it is gone:
// beyond their bound the user's files are not read (error() EAGAIN, or ENFILE for all users' together).
class UserFileReader : public SignatureCheck::ContentSource
{
public:
    // How long the child may take to open the file and look at it.
    static constexpr int defaultOpenTimeoutMs = 5000;

    // The program image the process runs, opened through the process (the very file the kernel maps for it, whatever
    // lies at its path by now) with this process's rights, for the user whose process it is; the child also looks
    // whether the file at the image's path is the image.
    UserFileReader(qint64 processId, uid_t userId, int openTimeoutMs = defaultOpenTimeoutMs);
    // The file at the path, opened with the rights of the account (a child that takes its ids and groups; this
    // process's own when the account is invalid or this process is not root), without following a link at its end
    // and without waiting on a device or a pipe. Only a regular file's bytes are read.
    UserFileReader(const QByteArray& path, const UserAccount& reader, int openTimeoutMs = defaultOpenTimeoutMs);
    // Stops the child: it ends at once unless the file system keeps it (see above).
    ~UserFileReader() override;
    UserFileReader(const UserFileReader&) = delete;
    UserFileReader& operator=(const UserFileReader&) = delete;

    bool isOpen() const { return m_error == 0; }
    // Why the file is not open: the errno value of the opening; ETIMEDOUT when the child did not tell in time;
    // EAGAIN or ENFILE when the user's (or all users') reads that hang reach their bound.
    int error() const { return m_error; }
    // An image's program link right after the opening, as ProcessTable::openExecutable gives it.
    const QByteArray& linkText() const { return m_linkText; }
    // Whether the file now at an image's path is the image (neither deleted nor replaced since the start).
    bool isIntact() const { return m_intact; }

    const struct stat& status() const override { return m_status; }
    // Fails (-1) for good once a read failed or ran out of time.
    qint64 read(char* data, qint64 size, const QDeadlineTimer& deadline) override;

    // What the child and this object share.
    struct Shared;

private:
    void start(std::shared_ptr<Shared> shared, int openTimeoutMs);
    // Waits until the child's progress reaches the value or the deadline passes.
    bool waitForProgress(quint32 value, const QDeadlineTimer& deadline);

    std::shared_ptr<Shared> m_shared;
    int m_processDescriptor = -1;
    uid_t m_userId;
    int m_error = 0;
    QByteArray m_linkText;
    bool m_intact = false;
    struct stat m_status = {};
    // The chunks asked for so far, and what is left of the last one.
    quint32 m_chunks = 0;
    qint64 m_chunkOffset = 0;
    qint64 m_chunkLength = 0;
    bool m_ended = false;
    bool m_failed = false;
};
