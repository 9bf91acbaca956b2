#pragma once

#include "shared/platform/AtomicFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <memory>

// A file that takes its name only once it is complete and checked: a device over a new file in an open folder
// (AtomicFile's pending file), for writers that take a QIODevice, such as a download. Opening and closing the
// device never opens the file again by a name, so nothing put at a name in the meantime is ever written
// through; opening with Truncate empties the file, Append goes on at its end. commit() puts it in place of its
// name; a file never committed vanishes with the device.
//
// A resumable pending file lies under AtomicFile's partial name beside its name instead, so that a later run
// goes on with what it holds: destroying the device keeps it; discard() removes it.
//
// Writing behind, the device hands each write on to a worker thread, which writes and hashes the file's bytes in
// their order, so that the thread that receives them never waits on the disk (unless the disk falls far behind,
// when a write waits until it has caught up). Everything the device tells or does about the file's bytes (its
// size, reading, writtenSha1(), opening again, closing, commit(), discard(), destruction) first lets the worker
// finish, or is right without it, so that the device behaves as one writing at once; only a failed write shows
// later, in writeFailure(), and fails every write after it until the device is opened again. bytesWritten() is
// emitted when the worker has caught up.
//
// The descriptor may be read (pread) and commit() called on another thread while the device itself is left
// alone, for checks and syncs that must not block the thread the device lives on.
class PendingFile : public QIODevice
{
    Q_OBJECT
public:
    enum Kind { Unnamed, Resumable };

    // The folder's descriptor is duplicated; the caller keeps its own. Check isValid() (errno tells why not).
    PendingFile(int folderFd, const QByteArray& name, QObject* parent = nullptr);
    PendingFile(int folderFd, const QByteArray& name, Kind kind, QObject* parent = nullptr);
    ~PendingFile() override;

    bool isValid() const;
    QByteArray name() const;
    // The file's descriptor, for reading with pread; -1 when invalid. Writing behind, it holds every byte written
    // once bytesToWrite() is 0.
    int descriptor() const;

    // Chosen while the device is closed; writes go straight to the file by default.
    void setWriteBehind(bool writeBehind);
    bool writesBehind() const;
    // Why a write behind failed, empty when none has since the device was opened. The file then holds what a
    // device writing at once would hold after that write: the bytes handed on after it are dropped.
    QString writeFailure() const;

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 size() const override;
    // The bytes handed on and not yet in the file; 0 unless writing behind.
    qint64 bytesToWrite() const override;
    // Cuts the file to that size (or makes it that long), once every byte handed on is in it. A file cut into what
    // was hashed has no writtenSha1() any more, unless it was emptied. False when it did not happen, with the error
    // string set.
    bool resize(qint64 size);
    // Waits until every byte handed on is in the file, or a write failed; any thread may wait. False when a write
    // failed or the time (-1 for none) ran out.
    bool waitForBytesWritten(int msecs) override;
    // Writes as write() does; writing behind, the worker takes the bytes as they are instead of a copy.
    qint64 write(const QByteArray& bytes);
    using QIODevice::write;

    // The SHA-1 (hexadecimal, lower case) of the file's content, hashed as it was written through this device;
    // empty unless every byte the file holds was written through it in order from the first (not so for a file
    // that goes on with an earlier run's bytes, or one written out of order). Spares a download a second pass.
    QByteArray writtenSha1() const;
    // Lets whoever may read the file run it too (an execute bit for each read bit) when its content begins as a
    // program does: "#!" or an ELF header. File lists made for Windows carry no modes, so this is how a program
    // that arrives in one becomes runnable. False with errno set when the mode could not be read or changed.
    bool makeExecutableIfProgram();
    // Syncs the file to the disk once every byte handed on is in it; a commit() that follows, with nothing written
    // or changed in between, then needs no sync of its own. Like commit(), callable on another thread while the
    // device is left alone. False with errno set when it failed (a failed write behind included).
    bool sync();
    // Puts the file in place of its name (a link at the name is replaced, never followed); a file there gives it
    // its mode and owner. False with errno set when it did not happen (a failed write behind included).
    bool commit();
    bool isCommitted() const;
    // Whether a resumable file was new (not left by an earlier run).
    bool isNew() const;
    // Removes the file and its name; it can no longer be written or put in place.
    void discard();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    class Writer;

    // Queues the bytes for the worker to write at the offset; -1 when an earlier write failed.
    qint64 handOn(const QByteArray& bytes, qint64 at);
    void onCaughtUp();

    int m_folderFd = -1;
    QByteArray m_name;
    AtomicFile::Pending m_pending;
    Kind m_kind = Unnamed;
    bool m_new = true;
    bool m_writeBehind = false;
    // Writes and hashes the file's bytes, here or on a worker thread; shared with the worker while it writes.
    std::shared_ptr<Writer> m_writer;
    std::atomic_bool m_committed { false };
    // Synced by sync(), and neither written nor changed since.
    std::atomic_bool m_synced { false };
};
