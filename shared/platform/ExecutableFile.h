#pragma once

#include <QString>

#include <memory>

#include <sys/types.h>

// The very file a start with administrator rights will execute, held open from the moment it is named until it
// runs, so that what the administrator is asked about and what runs can never differ.
//
// A program is taken only by its own path: a clean absolute path that leads to the file through no symbolic link
// (a path through a link of the user's to a folder of root's names whatever the user makes the link point to
// later). Only a compiled program is taken: a script would make the kernel run its "#!" interpreter, a program the
// request never named, on a file that is no program of the publisher's. The file is opened without following a
// link at its end and without waiting on a device or a pipe, and only a regular file is kept; it is started
// through its descriptor (UserProcess::StartInfo::programDescriptor), never looked up again by its path. A file of a
// FUSE file system is never opened: its daemon (a user's, maybe) tells whatever it likes of it, owner included, and
// may leave whoever opens, reads or closes it waiting in the kernel for good.
class ExecutableFile
{
public:
    ExecutableFile() = default;
    ~ExecutableFile();
    ExecutableFile(const ExecutableFile&) = delete;
    ExecutableFile& operator=(const ExecutableFile&) = delete;

    // Opens the program named by the path; on failure isOpen() is false and whyNot() says why.
    static std::unique_ptr<ExecutableFile> open(const QString& path);

    bool isOpen() const { return m_descriptor >= 0; }
    // Open for reading, closed on exec.
    int descriptor() const { return m_descriptor; }
    // The path the file was opened by, which is its own.
    const QString& path() const { return m_path; }
    const QString& whyNot() const { return m_whyNot; }
    // Whether the file open at the other descriptor is this very file.
    bool isSameFile(int descriptor) const;

private:
    int m_descriptor = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    QString m_path;
    QString m_whyNot;
};
