#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace lumet {

// The web UI package: a zip archive whose entries may be encrypted (PKWARE or AES) with one password.
//
// The archive is opened once and kept open: a package of many entries costs its directory's parse once, not at
// every request. It is opened again only when the file at the path has changed (another file, size or time), so a
// package replaced by an update is served from the next request on; readers opened before keep the old one.
//
// An entry is served by a reader that inflates it as it is read, a chunk at a time, so what one request holds is
// bounded whatever the entry's size. Entries that claim more than maximumEntrySize are refused without reading.
// A reader reports an entry that turns out corrupt, truncated or longer than its directory says as a read error,
// never as a short success.
//
// Readers may be read on another thread than the one that opened them; the archive's reads are serialised.
class UiPackage
{
public:
    UiPackage(const QString& path, const QByteArray& password);
    ~UiPackage();
    UiPackage(const UiPackage&) = delete;
    UiPackage& operator=(const UiPackage&) = delete;

    // A reader over the entry of exactly that name (case-sensitive), open for reading; null when the package cannot
    // be opened, has no such entry, the entry is too large, or it cannot be opened with the password (an empty
    // password opens unencrypted entries only). The reader's size is the entry's.
    std::unique_ptr<QIODevice> openEntry(const QString& entryName);

    // The whole content of one entry, read through a package of its own; none when openEntry gives no reader or the
    // read fails.
    static std::optional<QByteArray> readEntry(
        const QString& packagePath, const QString& entryName, const QByteArray& password);

    // No entry of a user interface needs more; a larger one is a package made to hurt.
    static constexpr qint64 maximumEntrySize = 64 * 1024 * 1024;
    // The most a reader inflates in one read, whatever the engine asks for.
    static constexpr qint64 maximumReadSize = 256 * 1024;

    class Archive;

private:
    std::shared_ptr<Archive> archive();

    const QString m_path;
    const QByteArray m_password;
    std::mutex m_mutex;
    std::shared_ptr<Archive> m_archive;
    // What the file at the path was when it was last opened (or tried): device, inode, size, change time.
    QByteArray m_identity;
};

}
