#include "tests/common/TestUiPackage.h"

#include <QFile>

#include <zip.h>

namespace TestUiPackage {

bool write(
    const QString& path, const QMap<QString, QByteArray>& entries, const QByteArray& password, Encryption encryption)
{
    const zip_uint16_t method = encryption == Encryption::Aes256 ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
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
            zip_source_free(source);
            written = false;
        } else if (!password.isEmpty()) {
            written = zip_file_set_encryption(archive, zip_uint64_t(index), method, password.constData()) == 0;
        }
    }
    if (!written) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

}
