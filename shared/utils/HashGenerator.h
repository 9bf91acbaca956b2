#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>

// Digests of files and bytes as lowercase hexadecimal text.
namespace HashGenerator {

// Measured on a warm page cache from 32 KiB to 2 MiB, on one large file and on many small ones: below 64 KiB the
// read calls cost noticeably more; 256 KiB was the fastest or tied for every digest, and larger blocks gain
// nothing while they no longer stay in the processor's cache between the read and the digest.
inline constexpr qint64 fileBlockBytes = 256 * 1024;

// A digest fed bit by bit, for callers that hash in steps (a check that is paused and goes on later). OpenSSL
// computes the algorithms it offers, Qt the others; should OpenSSL fail, Exceptions::InternalError.
class Digest
{
public:
    explicit Digest(QCryptographicHash::Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void addData(const char* data, qint64 length);
    // Ends the digest; call once.
    QByteArray hexResult();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The file's digest, read in blocks so that files of any size are hashed without loading them. Throws
// Exceptions::IO::File::Read when the file cannot be opened (also when it is missing) or a read fails: a
// digest never covers only part of a file. OpenSSL computes the algorithms it offers, Qt the others (MD4,
// Keccak); should OpenSSL fail midway, Exceptions::InternalError.
QByteArray getFileHash(const QString& path, QCryptographicHash::Algorithm algorithm);

// getFileHash with SHA-1, as text.
QString getFileSha1(const QString& path);

// SHA-1 of the file's content with white space removed at both ends; for small text files (read whole).
// Throws Exceptions::IO::File::Read like getFileHash.
QByteArray getTrimmedFileSha1(const QString& path);

// SHA-1 of the bytes (40 hexadecimal characters).
QByteArray getSha1(const QByteArray& data);

}
