/*
 * Writes zip archives with libzip and can spoil a single entry of a finished one. damage() edits
 * the bytes directly: it finds the end record, walks the central directory to the named entry, and
 * from there reaches the entry's local header and data. Both report failure as false.
 */
#include "tests/common/TestUiPackage.h"

#include <QFile>
#include <QtEndian>

#include <zip.h>

namespace TestUiPackage {

bool write(
    const QString& path, const QMap<QString, QByteArray>& entries, const QByteArray& password, Encryption encryption)
{
    const zip_uint16_t method = encryption == Encryption::Aes256 ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
    // ZIP_EXCL makes zip_open() fail on an existing file, so an earlier package has to go first.
    QFile::remove(path);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive)
        return false;
    bool written = true;
    for (auto entry = entries.constBegin(); written && entry != entries.constEnd(); ++entry) {
        // libzip reads the data when the archive is closed; the map outlives that.
        zip_source_t* source
            = zip_source_buffer(archive, entry.value().constData(), zip_uint64_t(entry.value().size()), 0);
        const zip_int64_t index
            = source ? zip_file_add(archive, entry.key().toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add() takes over the source only when it succeeds; after a failure it is
            // still ours to free.
            zip_source_free(source);
            written = false;
        } else if (!password.isEmpty()) {
            written = zip_file_set_encryption(archive, zip_uint64_t(index), method, password.constData()) == 0;
        }
    }
    if (!written) {
        // Drops the archive without writing it; the file is only written by zip_close().
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

}

namespace TestUiPackage {

namespace {

// Zip's little-endian fields, read and written in place.
quint32 read32(const QByteArray& data, int at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 read16(const QByteArray& data, int at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

void write32(QByteArray& data, int at, quint32 value)
{
    qToLittleEndian(value, data.data() + at);
}

constexpr quint32 endOfDirectorySignature = 0x06054b50;
constexpr quint32 directoryEntrySignature = 0x02014b50;
constexpr int endOfDirectorySize = 22;

}

bool damage(const QString& path, const QString& entryName, Damage damage)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    file.close();
    // The end record is 22 bytes long, plus a comment of any length, so the search runs backwards
    // from the last place it could start. A file shorter than that gives a negative start and
    // fails.
    int end = data.size() - endOfDirectorySize;
    while (end >= 0 && read32(data, end) != endOfDirectorySignature)
        --end;
    if (end < 0)
        return false;
    const int entries = read16(data, end + 10);
    int at = int(read32(data, end + 16));
    const QByteArray name = entryName.toUtf8();
    for (int i = 0; i < entries && at + 46 <= data.size() && read32(data, at) == directoryEntrySignature; ++i) {
        const int nameLength = read16(data, at + 28);
        // A directory entry is 46 fixed bytes followed by its name, extra field and comment, whose
        // lengths lead to the next entry.
        const int next = at + 46 + nameLength + read16(data, at + 30) + read16(data, at + 32);
        if (data.mid(at + 46, nameLength) != name) {
            at = next;
            continue;
        }
        const quint32 storedSize = read32(data, at + 20);
        const int local = int(read32(data, at + 42));
        // The local header has its own name and extra field lengths, and the extra field may
        // differ from the directory's. With the header at 0, a name of 8 bytes and no extra field,
        // the data starts at 38.
        const int start = local + 30 + read16(data, local + 26) + read16(data, local + 28);
        // With at least 16 bytes, the 8 changed below lie within the entry's data: for 16 they are
        // bytes 8 to 15.
        if (storedSize < 16 || start + int(storedSize) > data.size())
            return false;
        if (damage == Damage::Corrupt) {
            // XOR with a value other than zero changes each of these bytes, while sizes and
            // headers stay intact.
            for (int byte = int(storedSize) / 2; byte < int(storedSize) / 2 + 8; ++byte)
                data[start + byte] = char(data[start + byte] ^ 0x5a);
        } else {
            // Halves the recorded size in the directory and the local header alike, e.g. 100 to
            // 50, so the two still agree. The data itself stays, and no offset in the file moves.
            write32(data, at + 20, storedSize / 2);
            write32(data, local + 18, storedSize / 2);
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return file.write(data) == data.size();
    }
    return false;
}

}
