#pragma once

#include "shared/platform/UserAccount.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/stat.h>

// Code signatures of program files. A file is signed by a detached CMS signature (DER) over its bytes, kept
// beside it as "<file>.sig" (tools/sign.sh writes one). A signature counts when its signing certificate chains
// up to a trusted certificate authority (the system's, plus the file that trustedCaFile() names), is valid now,
// is revoked by none of the chain's authorities, may sign code, and the signature matches the file's bytes over a
// digest of SHA-256 or stronger (MD5 and SHA-1 are refused). The signer is named by the signing certificate's
// subject (see SignatureCheck::Signature::signerName).
//
// Revocation: each certificate of the chain is looked up in the revocation lists of its issuer, where the machine
// has them (those revocationListPath() names, those in the file trustedCaFile() names, and those the system's
// certificate folder holds under their hashed names). Every list that the issuer's key signed counts; one that
// another key signed is not used, with a warning, and neither revokes nor refuses anything. An authority without a
// list revoked nothing the machine was told of; a list past its next update still revokes what it names, so that a
// list an administrator placed once never makes every signature of its authority fail when its time runs out. The
// files are read block by block (TrustFile): a damaged block costs no other list. A certificate refused for a list
// is logged with the list's file.
namespace SignatureCheck {

// One signature of a file, in the order the signature file lists them (the order of their encodings).
struct Signature
{
    // The signature matches the file and its certificate is trusted.
    bool valid = false;
    // The simple display name of the signing certificate's subject: its common name, else its first
    // organisational unit, organisation or e-mail address, else its first attribute; empty when unknown.
    QString signerName;
};

// 1 GiB: far larger than any program of the system. A larger file is never hashed and so never trusted, so
// that whoever may write a file and lay a signature file beside it cannot keep a check busy for long.
constexpr qint64 maximumSignedFileSize = qint64(1024) * 1024 * 1024;

// How a check reads what it checks.
struct ReadOptions
{
    // Whose rights open the signature file. Whoever asks for a check of a program that lies where they may
    // write can lay anything at "<program>.sig": a link to a device, a pipe, a file of another user's. A
    // process that runs as root therefore opens it with the rights of the account named here, in a short-lived
    // process of that account's, which ends when it takes longer than a few seconds. Invalid: with this
    // process's own rights. Either way the file is opened without following a link and without waiting, and
    // only a regular file is read.
    UserAccount reader;
    // Until when the file may be hashed; a check that is not done by then fails.
    QDeadlineTimer deadline { QDeadlineTimer::Forever };
};

// The bytes of a file that something else reads (a process of its own that reads a file of a user's, so that no
// wait of that file system is this process's): the file's status as that reader found it, and its bytes from the
// start, in order.
class ContentSource
{
public:
    virtual ~ContentSource() = default;
    virtual const struct stat& status() const = 0;
    // Reads the next bytes into the data: their count, 0 at the end, -1 when they cannot be had by the deadline.
    virtual qint64 read(char* data, qint64 size, const QDeadlineTimer& deadline) = 0;
};

// The path of the signature file that belongs to a file.
QString signatureFilePath(const QString& path);

// The signatures of the file, each checked. Empty when the file or its signature file is missing, or the
// signature file is not a detached CMS signature. A signature whose certificate is not trusted is invalid
// without the file being read; so is every signature of a file over maximumSignedFileSize. Never throws.
QVector<Signature> verify(const QString& path);

// The organisational units named in the subjects of the signing certificates that the file's signature file
// holds and that chain up to a trusted authority and may sign code, in the order the signature file lists them.
// The file's own bytes are not read: the units tell what a trusted signer declared the file to be, not that the
// file is what was signed, so they serve to refuse a file, never to trust one. The signature file is read with
// this process's rights, as verify() reads it. Never throws.
QStringList trustedSignerUnits(const QString& path);

// The file of certificate authorities trusted besides the system's: ZK_TRUSTED_CA_FILE from the environment
// (ignored in set-id programs), else the one configured at build time (relative to the machine-wide
// configuration folder).
QString trustedCaFile();

// The revocation lists of the trusted authorities: a file of lists (PEM), or a folder each of whose files holds
// lists (PEM, or one list in DER). ZK_REVOCATION_LISTS from the environment (ignored in set-id programs), else the
// one configured at build time (relative to the machine-wide configuration folder).
QString revocationListPath();
}

// Whether another program may be trusted: its file carries a valid signature by an accepted signer.
namespace AuthenticodeVerifier {

// The signer names the programs trust, as their code-signing certificates give them (build configuration).
const QStringList& trustedSignerNames();

// True when the file exists and one of its signatures is valid and made by an accepted signer: one whose name
// equals a trusted signer name or, when the issuer is not empty, the issuer. Names are compared whole and with
// case. The file is read only when a signature by an accepted signer with a trusted certificate is there, and
// only up to SignatureCheck::maximumSignedFileSize. Double quotes in the path are dropped first (callers pass
// quoted command lines). Never throws, logs nothing.
bool verifyFile(const QString& path, const QString& issuer);

// The same check for a file already open: the bytes are read from the descriptor (from its start; the file
// offset moves), the signature file is the one beside the path, read as the options say. A running program's image,
// opened through its process, is checked so: the file at its path may have been replaced by then, the image has not.
bool verifyOpenFile(int descriptor,
    const QString& path,
    const QString& issuer,
    const SignatureCheck::ReadOptions& options = SignatureCheck::ReadOptions());

// The same check for bytes that the source reads (from their start, once, and only when a signature by an accepted
// signer with a trusted certificate is there), until the options' deadline.
bool verifySource(SignatureCheck::ContentSource& source,
    const QString& path,
    const QString& issuer,
    const SignatureCheck::ReadOptions& options = SignatureCheck::ReadOptions());

}
