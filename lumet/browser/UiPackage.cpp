#include "lumet/browser/UiPackage.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>

#include <sys/stat.h>
#include <zip.h>

namespace lumet {

// One opened archive, shared by the package and the readers of its entries. libzip's archive is not safe to use
// from two threads at once, so every call on it and its entries holds the lock.
class UiPackage::Archive
{
public:
    explicit Archive(zip_t* archive)
        : handle(archive)
    {
    }
    ~Archive() { zip_discard(handle); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    zip_t* const handle;
    std::mutex lock;
};

namespace {

// Reads one entry as the engine asks for it.
class EntryReader : public QIODevice
{
public:
    EntryReader(std::shared_ptr<UiPackage::Archive> archive, zip_file_t* entry, qint64 size)
        : m_archive(std::move(archive))
        , m_entry(entry)
        , m_size(size)
    {
    }

    ~EntryReader() override
    {
        std::lock_guard<std::mutex> guard(m_archive->lock);
        zip_fclose(m_entry);
    }

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_size; }
    // Only a read that found the entry's end whole, checksum included, ends the stream; a failed one does not.
    bool atEnd() const override { return m_finished; }
    qint64 bytesAvailable() const override { return m_finished || m_failed ? 0 : m_size - m_delivered; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_finished)
            return 0;
        if (m_failed)
            return -1;
        // One byte more than the entry has left, so that a stream longer than its directory says shows itself.
        const qint64 wanted = std::min({ maxSize, UiPackage::maximumReadSize, m_size - m_delivered + 1 });
        zip_int64_t read = 0;
        {
            std::lock_guard<std::mutex> guard(m_archive->lock);
            read = zip_fread(m_entry, data, zip_uint64_t(wanted));
            if (read < 0)
                setErrorString(QString::fromUtf8(zip_error_strerror(zip_file_get_error(m_entry))));
        }
        if (read < 0)
            return fail();
        if (read == 0) {
            // libzip checks the checksum when it reaches the end; a short entry is a broken one.
            if (m_delivered != m_size)
                return fail(QStringLiteral("The entry ended early"));
            m_finished = true;
            return 0;
        }
        m_delivered += read;
        if (m_delivered > m_size)
            return fail(QStringLiteral("The entry is longer than the package says"));
        return read;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 fail(const QString& reason = {})
    {
        m_failed = true;
        if (!reason.isEmpty())
            setErrorString(reason);
        return -1;
    }

    const std::shared_ptr<UiPackage::Archive> m_archive;
    zip_file_t* const m_entry;
    const qint64 m_size;
    qint64 m_delivered = 0;
    bool m_finished = false;
    bool m_failed = false;
};

// Tells one file from another at the same path, and a rewritten file from the one before.
QByteArray fileIdentity(const QString& path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino)) + ':'
        + QByteArray::number(qlonglong(status.st_size)) + ':' + QByteArray::number(qlonglong(status.st_ctim.tv_sec))
        + '.' + QByteArray::number(qlonglong(status.st_ctim.tv_nsec)) + ':'
        + QByteArray::number(qlonglong(status.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(status.st_mtim.tv_nsec));
}

}

UiPackage::UiPackage(const QString& path, const QByteArray& password)
    : m_path(path)
    , m_password(password)
{
}

UiPackage::~UiPackage() = default;

std::shared_ptr<UiPackage::Archive> UiPackage::archive()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_path.isEmpty())
        return nullptr;
    const QByteArray identity = fileIdentity(m_path);
    if (identity.isEmpty()) {
        m_archive.reset();
        m_identity.clear();
        return nullptr;
    }
    // The same file as last time, whether it opened then or not.
    if (identity == m_identity)
        return m_archive;
    m_identity = identity;
    int error = 0;
    zip_t* handle = zip_open(QFile::encodeName(m_path).constData(), ZIP_RDONLY, &error);
    m_archive = handle ? std::make_shared<Archive>(handle) : nullptr;
    return m_archive;
}

std::unique_ptr<QIODevice> UiPackage::openEntry(const QString& entryName)
{
    if (entryName.isEmpty())
        return nullptr;
    const std::shared_ptr<Archive> opened = archive();
    if (!opened)
        return nullptr;
    const QByteArray name = entryName.toUtf8();
    zip_file_t* entry = nullptr;
    qint64 size = 0;
    {
        std::lock_guard<std::mutex> guard(opened->lock);
        zip_stat_t status;
        zip_stat_init(&status);
        if (zip_stat(opened->handle, name.constData(), 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE)
            || status.size > zip_uint64_t(maximumEntrySize))
            return nullptr;
        size = qint64(status.size);
        entry = m_password.isEmpty() ? zip_fopen(opened->handle, name.constData(), 0)
                                     : zip_fopen_encrypted(opened->handle, name.constData(), 0, m_password.constData());
    }
    if (!entry)
        return nullptr;
    auto reader = std::make_unique<EntryReader>(opened, entry, size);
    // Unbuffered: each read of the engine is one read of the archive, of the size it asks for.
    reader->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return reader;
}

std::optional<QByteArray> UiPackage::readEntry(
    const QString& packagePath, const QString& entryName, const QByteArray& password)
{
    UiPackage package(packagePath, password);
    const std::unique_ptr<QIODevice> reader = package.openEntry(entryName);
    if (!reader)
        return std::nullopt;
    QByteArray content;
    content.reserve(int(reader->size()));
    char chunk[16384];
    for (;;) {
        const qint64 read = reader->read(chunk, sizeof chunk);
        if (read < 0)
            return std::nullopt;
        if (read == 0 && reader->atEnd())
            return content;
        content.append(chunk, int(read));
    }
}

}
