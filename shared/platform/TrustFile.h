#pragma once

#include <QString>

#include <openssl/x509.h>

#include <memory>
#include <vector>

// The files an administrator places to say whom the signature check trusts: the file of trusted authorities
// (certificates and revocation lists, PEM) and the revocation list files (lists in PEM, or one list in DER).
//
// A file is read block by block: a block that is damaged, or of a kind the file is not for, is skipped with a
// warning that names the file, the block's line and why, and costs none of the blocks around it. A file that is no
// regular file, or larger than maximumSize, is not read at all, with a warning that says so. Nothing is read
// through a pipe or a device, so reading never waits.
namespace TrustFile {

// 64 MiB: far beyond the lists of any authority of code-signing certificates. A larger file is not read, so that a
// wrong file placed among the lists costs neither the memory nor the time to parse it.
constexpr qint64 maximumSize = qint64(64) * 1024 * 1024;

// Frees an OpenSSL object with its own function.
template <typename T, void (*Free)(T*)> struct OpenSslDeleter
{
    void operator()(T* value) const { Free(value); }
};
using CertificatePtr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using ListPtr = std::unique_ptr<X509_CRL, OpenSslDeleter<X509_CRL, X509_CRL_free>>;

enum class Kind {
    // Revocation lists only, in PEM or one list in DER; a certificate among them is skipped, so that a list file
    // never adds an authority.
    Lists,
    // Certificates of trusted authorities and revocation lists, in PEM.
    AuthoritiesAndLists,
};

struct Content
{
    std::vector<CertificatePtr> authorities;
    std::vector<ListPtr> lists;
};

// What the file holds of the kind, every block that can be used. Never throws.
Content read(const QString& path, Kind kind);

}
