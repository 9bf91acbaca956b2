#include "lumet/browser/UiPackage.h"

#include <QFile>

#include <memory>

#include <zip.h>

namespace lumet::UiPackage {

namespace {

struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser
{
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// Entries beyond this size are refused: the whole entry is held in memory for its reply.
constexpr zip_uint64_t maximumEntrySize = 256 * 1024 * 1024;

}

std::optional<QByteArray> readEntry(const QString& packagePath, const QString& entryName, const QByteArray& password)
{
    if (packagePath.isEmpty() || entryName.isEmpty())
        return std::nullopt;
    int error = 0;
    const std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip_open(QFile::encodeName(packagePath).constData(), ZIP_RDONLY, &error));
    if (!archive)
        return std::nullopt;
    const QByteArray name = entryName.toUtf8();
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat(archive.get(), name.constData(), 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)
        || status.size > maximumEntrySize)
        return std::nullopt;
    const std::unique_ptr<zip_file_t, EntryCloser> entry(password.isEmpty()
            ? zip_fopen(archive.get(), name.constData(), 0)
            : zip_fopen_encrypted(archive.get(), name.constData(), 0, password.constData()));
    if (!entry)
        return std::nullopt;
    QByteArray content(static_cast<int>(status.size), Qt::Uninitialized);
    zip_uint64_t done = 0;
    while (done < status.size) {
        const zip_int64_t read = zip_fread(entry.get(), content.data() + done, status.size - done);
        if (read <= 0)
            return std::nullopt;
        done += static_cast<zip_uint64_t>(read);
    }
    // The read past the end checks the entry's checksum, which is what catches a wrong password of the old
    // PKWARE cipher that slipped past its one-byte check.
    char end;
    if (zip_fread(entry.get(), &end, 1) != 0)
        return std::nullopt;
    return content;
}

}
