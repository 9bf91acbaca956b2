#include "shared/platform/TrustFile.h"

#include "shared/platform/SystemError.h"

#include <QDebug>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TrustFile {

namespace {

const QByteArray beginMark = QByteArrayLiteral("-----BEGIN ");
const QByteArray endMark = QByteArrayLiteral("-----END ");
const QByteArray markClose = QByteArrayLiteral("-----");
const QByteArray listLabel = QByteArrayLiteral("X509 CRL");
const QByteArray certificateLabels[] = { QByteArrayLiteral("CERTIFICATE"), QByteArrayLiteral("X509 CERTIFICATE") };
// A certificate with the uses its holder trusts it for (OpenSSL's own kind of block).
const QByteArray trustedCertificateLabel = QByteArrayLiteral("TRUSTED CERTIFICATE");

// Leaves this thread's OpenSSL error queue as it found it, and tells the last error raised meanwhile.
struct ErrorMark
{
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    static QString lastReason()
    {
        const char* reason = ERR_reason_error_string(ERR_peek_last_error());
        return reason ? QString::fromLatin1(reason) : QStringLiteral("unknown error");
    }
};

void warn(const QString& text)
{
    qWarning().noquote() << text;
}

void skip(const QString& path, int line, const QString& reason)
{
    warn(QStringLiteral("Skipping the block at line %1 of %2: %3").arg(line).arg(path, reason));
}

// Reads the file's bytes; false, with a warning, when it cannot be read, is no regular file or is larger than the
// limit.
bool readBounded(const QString& path, QByteArray* bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        warn(QStringLiteral("Not reading %1: %2").arg(path, SystemError::text(errno)));
        return false;
    }
    QFile file;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        warn(QStringLiteral("Not reading %1: it is not a regular file").arg(path));
        return false;
    }
    if (status.st_size > maximumSize) {
        ::close(fd);
        warn(QStringLiteral("Not reading %1: it is larger than %2 bytes").arg(path).arg(maximumSize));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        warn(QStringLiteral("Not reading %1: %2").arg(path, file.errorString()));
        return false;
    }
    // It may grow while it is read.
    *bytes = file.read(maximumSize + 1);
    if (bytes->size() > maximumSize) {
        bytes->clear();
        warn(QStringLiteral("Not reading %1: it is larger than %2 bytes").arg(path).arg(maximumSize));
        return false;
    }
    return true;
}

// The label of a line "<mark><label>-----"; empty when the line is no such line.
QByteArray labelOf(const QByteArray& line, const QByteArray& mark)
{
    if (line.size() <= mark.size() + markClose.size() || !line.startsWith(mark) || !line.endsWith(markClose))
        return QByteArray();
    return line.mid(mark.size(), line.size() - mark.size() - markClose.size());
}

// The bytes of the DER encoding, decoded as one whole value; null when they are not exactly one.
template <typename T, T* (*Decode)(T**, const unsigned char**, long), void (*Free)(T*)>
T* decodeWhole(const QByteArray& der)
{
    const auto* start = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* cursor = start;
    T* value = Decode(nullptr, &cursor, der.size());
    if (value && cursor != start + der.size()) {
        Free(value);
        return nullptr;
    }
    return value;
}

// One block, from its begin line to its end line, decoded from base64; empty with the reason when it does not
// decode.
QByteArray decodeBlock(const QByteArray& block, QString* reason)
{
    ErrorMark mark;
    BIO* text = BIO_new_mem_buf(block.constData(), block.size());
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const bool decoded = text && PEM_read_bio(text, &name, &header, &data, &length) == 1;
    BIO_free(text);
    QByteArray content;
    if (!decoded)
        *reason = QStringLiteral("its text does not decode (%1)").arg(ErrorMark::lastReason());
    else if (header && *header)
        *reason = QStringLiteral("it carries headers (an encrypted block), which no certificate or list has");
    else if (length <= 0)
        *reason = QStringLiteral("it is empty");
    else
        content = QByteArray(reinterpret_cast<const char*>(data), int(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return content;
}

// Takes one block of the label into the content; the reason it was not taken otherwise.
QString take(const QByteArray& label, const QByteArray& block, Kind kind, Content* content)
{
    const bool certificate
        = std::find(std::begin(certificateLabels), std::end(certificateLabels), label) != std::end(certificateLabels)
        || label == trustedCertificateLabel;
    if (label != listLabel && !certificate) {
        return QStringLiteral("it holds \"%1\", neither a certificate nor a revocation list")
            .arg(QString::fromLatin1(label));
    }
    if (certificate && kind == Kind::Lists)
        return QStringLiteral("it holds a certificate, and a file of revocation lists adds no authority");
    QString reason;
    const QByteArray der = decodeBlock(block, &reason);
    if (der.isEmpty())
        return reason;
    ErrorMark mark;
    if (label == listLabel) {
        ListPtr list(decodeWhole<X509_CRL, d2i_X509_CRL, X509_CRL_free>(der));
        if (!list)
            return QStringLiteral("it is no valid revocation list (%1)").arg(ErrorMark::lastReason());
        content->lists.push_back(std::move(list));
        return QString();
    }
    CertificatePtr authority(label == trustedCertificateLabel ? decodeWhole<X509, d2i_X509_AUX, X509_free>(der)
                                                              : decodeWhole<X509, d2i_X509, X509_free>(der));
    if (!authority)
        return QStringLiteral("it is no valid certificate (%1)").arg(ErrorMark::lastReason());
    content->authorities.push_back(std::move(authority));
    return QString();
}

}

Content read(const QString& path, Kind kind)
{
    Content content;
    QByteArray bytes;
    if (!readBounded(path, &bytes))
        return content;

    // Where the open block began: its label, its first byte and line.
    QByteArray label;
    int blockStart = -1;
    int blockLine = 0;
    bool anyBlock = false;
    int lineNumber = 0;
    for (int lineStart = 0; lineStart < bytes.size();) {
        int lineEnd = bytes.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = bytes.size();
        ++lineNumber;
        const QByteArray line = bytes.mid(lineStart, lineEnd - lineStart).trimmed();
        const QByteArray begins = labelOf(line, beginMark);
        if (!begins.isEmpty()) {
            // A block that another one follows before its end never ends.
            if (blockStart >= 0)
                skip(path, blockLine, QStringLiteral("it has no end line before the next block"));
            label = begins;
            blockStart = lineStart;
            blockLine = lineNumber;
            anyBlock = true;
        } else if (blockStart >= 0) {
            const QByteArray ends = labelOf(line, endMark);
            if (ends == label) {
                const QString reason = take(label, bytes.mid(blockStart, lineEnd - blockStart), kind, &content);
                if (!reason.isEmpty())
                    skip(path, blockLine, reason);
                blockStart = -1;
            } else if (!ends.isEmpty()) {
                skip(path, blockLine, QStringLiteral("it ends as another kind of block"));
                blockStart = -1;
            }
        }
        lineStart = lineEnd + 1;
    }
    if (blockStart >= 0)
        skip(path, blockLine, QStringLiteral("it has no end line"));
    if (anyBlock)
        return content;

    // No block at all: a list file may hold one list in DER; anything else is no file of this kind.
    if (kind == Kind::Lists) {
        ErrorMark mark;
        ListPtr list(decodeWhole<X509_CRL, d2i_X509_CRL, X509_CRL_free>(bytes));
        if (list) {
            content.lists.push_back(std::move(list));
            return content;
        }
    }
    warn(QStringLiteral("Not using %1: it holds no %2")
             .arg(path,
                 kind == Kind::Lists ? QStringLiteral("revocation list, neither in PEM blocks nor one in DER")
                                     : QStringLiteral("PEM blocks of certificates or revocation lists")));
    return content;
}

}
