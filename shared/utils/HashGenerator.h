#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// Digests of files and bytes as lowercase hexadecimal text.
namespace HashGenerator {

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
