#include "shared/platform/SignatureCheck.h"

#include "SignatureConfig.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/TrustFile.h"
#include "shared/platform/UserFileReader.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

// A signature file is a few kilobytes (certificates and signer infos); anything far larger is not one.
constexpr qint64 maximumSignatureFileSize = 1024 * 1024;
// Reading a few kilobytes of a regular file takes no time; one that takes longer lies where its reader waits
// on somebody (a file system of a user's own).
constexpr int signatureReadTimeoutMs = 5000;

const char* const caFileVariable = "ZK_TRUSTED_CA_FILE";
const char* const revocationListsVariable = "ZK_REVOCATION_LISTS";

using TrustFile::OpenSslDeleter;

void freeX509Stack(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

void freeListStack(STACK_OF(X509_CRL) * lists)
{
    sk_X509_CRL_pop_free(lists, X509_CRL_free);
}

using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertificateStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), freeX509Stack>>;
using ListStackPtr = std::unique_ptr<STACK_OF(X509_CRL), OpenSslDeleter<STACK_OF(X509_CRL), freeListStack>>;

// Leaves this thread's OpenSSL error queue as it found it: failed checks are answers here, not errors for
// whoever calls OpenSSL next.
struct ErrorQueueGuard
{
    ErrorQueueGuard() { ERR_set_mark(); }
    ~ErrorQueueGuard() { ERR_pop_to_mark(); }
};

QString entryText(const X509_NAME_ENTRY* entry)
{
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (length < 0)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

QString firstEntryText(const X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    return index < 0 ? QString() : entryText(X509_NAME_get_entry(name, index));
}

QString firstMailAlternativeName(X509* certificate)
{
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return QString();
    QString text;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && text.isEmpty(); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_EMAIL)
            text = QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.rfc822Name)),
                ASN1_STRING_length(name->d.rfc822Name));
    }
    GENERAL_NAMES_free(names);
    return text;
}

// The name a signer is known by, picked from the certificate's subject the way code-signing tools display it.
QString simpleDisplayName(X509* certificate)
{
    const X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject)
        return QString();
    for (int nid : { NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress }) {
        const QString text = firstEntryText(subject, nid);
        if (!text.isEmpty())
            return text;
    }
    const QString mail = firstMailAlternativeName(certificate);
    if (!mail.isEmpty())
        return mail;
    return X509_NAME_entry_count(subject) > 0 ? entryText(X509_NAME_get_entry(subject, 0)) : QString();
}

QByteArray systemCertificateFolder()
{
    const char* folder = std::getenv(X509_get_default_cert_dir_env());
    return QByteArray(folder ? folder : X509_get_default_cert_dir());
}

// The files that hold revocation lists: the file named, or every file of the folder named, in name order.
QStringList revocationListFiles(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo place(path);
    if (place.isFile())
        return { place.absoluteFilePath() };
    if (!place.isDir())
        return {};
    QStringList files;
    const QDir folder(path);
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files.append(folder.absoluteFilePath(name));
    return files;
}

// A list as its bytes name it: the same list read twice, or from two files, is one.
QByteArray listIdentity(const X509_CRL* list)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_CRL_digest(list, EVP_sha256(), digest, &length) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

// The trusted authorities and the revocation lists of authorities, with the file each list was read from.
struct TrustStore
{
    StorePtr store;
    // By the lists' identities.
    QHash<QByteArray, QString> listFiles;
    // Where the lists that the store finds by itself come from.
    QString systemFolder;
    // The lists reported as not used: each is reported once, not at every check.
    mutable QMutex reportedMutex;
    mutable QSet<QByteArray> reported;

    QString fileOf(const X509_CRL* list) const
    {
        return listFiles.value(
            listIdentity(list), QStringLiteral("the system's certificate folder %1").arg(systemFolder));
    }

    void reportUnused(const X509_CRL* list, X509* issuer) const
    {
        {
            const QByteArray identity = listIdentity(list);
            QMutexLocker locker(&reportedMutex);
            if (reported.contains(identity))
                return;
            reported.insert(identity);
        }
        qWarning().noquote() << QStringLiteral(
            "Not using a revocation list in %1: it names \"%2\" as its authority, but that authority's key did not "
            "sign it")
                                    .arg(fileOf(list), simpleDisplayName(issuer));
    }

    void addLists(const std::vector<TrustFile::ListPtr>& lists, const QString& file)
    {
        for (const TrustFile::ListPtr& list : lists) {
            // The store keeps a list only once, however many files hold it: the first file names it.
            const QByteArray identity = listIdentity(list.get());
            if (X509_STORE_add_crl(store.get(), list.get()) == 1 && !listFiles.contains(identity))
                listFiles.insert(identity, file);
        }
    }
};

std::shared_ptr<TrustStore> buildTrustStore(const QString& caFile, const QString& revocationLists)
{
    auto trust = std::make_shared<TrustStore>();
    trust->store.reset(X509_STORE_new());
    X509_STORE* store = trust->store.get();
    if (!store)
        return nullptr;
    // The system's hashed folder is read lazily, one authority (and its lists) at a time as chains need them;
    // parsing the whole bundle file costs tens of milliseconds, which only a system without that folder pays.
    const QByteArray systemFolder = systemCertificateFolder();
    trust->systemFolder = QFile::decodeName(systemFolder);
    if (QFileInfo(trust->systemFolder).isDir())
        X509_STORE_load_path(store, systemFolder.constData());
    else
        X509_STORE_set_default_paths(store);
    if (!caFile.isEmpty() && QFileInfo(caFile).isFile()) {
        TrustFile::Content authorities = TrustFile::read(caFile, TrustFile::Kind::AuthoritiesAndLists);
        for (const TrustFile::CertificatePtr& authority : authorities.authorities)
            X509_STORE_add_cert(store, authority.get());
        trust->addLists(authorities.lists, caFile);
    }
    for (const QString& file : revocationListFiles(revocationLists))
        trust->addLists(TrustFile::read(file, TrustFile::Kind::Lists).lists, file);
    return trust;
}

// What the trusted authorities and their revocation lists were read from: while none of it changed, a store built
// from it holds them all. An administrator who places a list has it count from the next check on.
QString trustSourcesStamp(const QString& caFile, const QString& revocationLists)
{
    QString stamp = caFile + QLatin1Char('|') + revocationLists;
    const char* defaultFile = std::getenv(X509_get_default_cert_file_env());
    const QStringList sources = QStringList { caFile,
        QFile::decodeName(defaultFile ? defaultFile : X509_get_default_cert_file()),
        QFile::decodeName(systemCertificateFolder()),
        revocationLists }
        + revocationListFiles(revocationLists);
    for (const QString& path : sources) {
        struct stat status
        {
        };
        if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &status) == 0) {
            stamp += QStringLiteral("|%1:%2:%3:%4.%5")
                         .arg(path)
                         .arg(qulonglong(status.st_ino))
                         .arg(qlonglong(status.st_size))
                         .arg(qlonglong(status.st_mtim.tv_sec))
                         .arg(qlonglong(status.st_mtim.tv_nsec));
        }
    }
    return stamp;
}

// Reading the system's authorities costs tens of milliseconds, and a start checks several programs: the store is
// built once and shared (a store is safe to verify against from several threads) until its sources change.
std::shared_ptr<const TrustStore> trustStore()
{
    static QMutex mutex;
    static std::shared_ptr<const TrustStore> shared;
    static QString sharedStamp;

    const QString caFile = SignatureCheck::trustedCaFile();
    const QString revocationLists = SignatureCheck::revocationListPath();
    const QString stamp = trustSourcesStamp(caFile, revocationLists);
    QMutexLocker locker(&mutex);
    if (!shared || stamp != sharedStamp) {
        shared = buildTrustStore(caFile, revocationLists);
        sharedStamp = stamp;
    }
    return shared;
}

// Whether a revocation list of the certificate's issuer names it. Every list in the issuer's name counts that the
// issuer's key signed, whatever its dates: one past its next update still names what its authority revoked. A list
// that another key signed is no word of the issuer's: it is not used, so that it neither revokes a certificate nor
// keeps the issuer's own lists from counting. An authority without a list revoked nothing the machine was told of.
bool revoked(const TrustStore& trust, X509_STORE_CTX* context, X509* certificate, X509* issuer)
{
    const ListStackPtr lists(X509_STORE_CTX_get1_crls(context, X509_get_issuer_name(certificate)));
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    for (int i = 0; i < sk_X509_CRL_num(lists.get()); ++i) {
        X509_CRL* list = sk_X509_CRL_value(lists.get(), i);
        if (!key || X509_CRL_verify(list, key) != 1) {
            trust.reportUnused(list, issuer);
            continue;
        }
        X509_REVOKED* entry = nullptr;
        // 2: the entry takes the certificate off an earlier list.
        if (X509_CRL_get0_by_cert(list, &entry, certificate) == 1) {
            qWarning().noquote() << QStringLiteral("Not trusting the certificate of \"%1\": the revocation list of "
                                                   "\"%2\" in %3 revokes it")
                                        .arg(simpleDisplayName(certificate),
                                            simpleDisplayName(issuer),
                                            trust.fileOf(list));
            return true;
        }
    }
    return false;
}

// The certificate chains up to a trusted authority, none of the chain is revoked, it is valid now and may sign
// code.
bool certificateTrusted(const TrustStore& trust, X509* certificate, STACK_OF(X509) * untrusted)
{
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), trust.store.get(), certificate, untrusted) != 1)
        return false;
    if (X509_verify_cert(context.get()) != 1)
        return false;
    // X509_get_extension_flags also caches the parsed extensions, which the two reads below rely on.
    const uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN))
        return false;
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE))
        return false;
    // Every certificate of the chain, the signer's and its authorities', is looked up in its issuer's lists, so that
    // an authority below the trusted one can be revoked too. The trusted authority at the chain's end issued itself.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    const int length = sk_X509_num(chain);
    for (int i = 0; i < length; ++i) {
        if (revoked(trust, context.get(), sk_X509_value(chain, i), sk_X509_value(chain, std::min(i + 1, length - 1))))
            return false;
    }
    return true;
}

// Opens a regular file for reading; -1 for anything else. Whoever may write beside a program can put a named
// pipe or a device there, and opening or reading one of those could wait forever.
int openRegularFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The signature file's bytes, read with this process's own rights; empty when it is no regular file of at most
// the limit. Nothing behind a link is opened: the link may lead to a device, whose mere opening acts.
QByteArray readOwnSignatureFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return QByteArray();
    QFile file;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumSignatureFileSize
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QByteArray();
    }
    const QByteArray bytes = file.read(maximumSignatureFileSize + 1);
    return bytes.size() > maximumSignatureFileSize ? QByteArray() : bytes;
}

// The signature file's bytes as the reader may read them; empty when the reader may not, when it is no regular
// file of at most the limit, or when reading it takes too long. A child of its own reads it (UserFileReader): the
// file lies where the user may make whoever opens, reads or closes it wait in the kernel for good.
QByteArray readSignatureFileAs(const QByteArray& path, const UserAccount& reader)
{
    const QDeadlineTimer deadline(signatureReadTimeoutMs);
    UserFileReader file(path, reader, signatureReadTimeoutMs);
    if (!file.isOpen() || !S_ISREG(file.status().st_mode) || file.status().st_size > maximumSignatureFileSize)
        return QByteArray();
    QByteArray bytes(int(file.status().st_size) + 1, Qt::Uninitialized);
    int total = 0;
    for (;;) {
        const qint64 got = file.read(bytes.data() + total, bytes.size() - total, deadline);
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        total += int(got);
        // A file that grew while it was read is no signature file of the size it had.
        if (total == bytes.size())
            return QByteArray();
    }
    bytes.truncate(total);
    return bytes;
}

CmsPtr readSignatureFile(const QString& signaturePath, const UserAccount& reader)
{
    const QByteArray path = QFile::encodeName(signaturePath);
    const bool asReader = reader.isValid() && ::geteuid() == 0 && reader.userId() != 0;
    const QByteArray der = asReader ? readSignatureFileAs(path, reader) : readOwnSignatureFile(path);
    if (der.isEmpty() || der.size() > maximumSignatureFileSize)
        return CmsPtr();
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, der.size()));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
        return CmsPtr();
    return cms;
}

bool isStrongDigest(int digestNid)
{
    switch (digestNid) {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha512_256:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
        return true;
    default:
        return false;
    }
}

// Collisions can be made for MD5 and SHA-1 at a price within anyone's reach: a signature over such a digest
// vouches for every file of the same digest, so it vouches for none. The signature algorithm may name a digest of
// its own (ecdsa-with-SHA1); that one must be as strong.
bool usesStrongDigests(CMS_SignerInfo* signerInfo)
{
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, &signature);
    if (!digest || !signature)
        return false;
    const ASN1_OBJECT* digestObject = nullptr;
    const ASN1_OBJECT* signatureObject = nullptr;
    X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
    X509_ALGOR_get0(&signatureObject, nullptr, nullptr, signature);
    if (!isStrongDigest(OBJ_obj2nid(digestObject)))
        return false;
    int signatureDigestNid = NID_undef;
    if (OBJ_find_sigid_algs(OBJ_obj2nid(signatureObject), &signatureDigestNid, nullptr) != 1)
        return true;
    return signatureDigestNid == NID_undef || isStrongDigest(signatureDigestNid);
}

// Runs the content's bytes through the digests of the signature's signers; false when the content cannot be
// read, turns out longer than the limit (a file that grows while it is read) or is not read by the deadline.
bool digestContent(BIO* digestChain, qint64 limit, const QDeadlineTimer& deadline)
{
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        if (deadline.hasExpired())
            return false;
        const int count = BIO_read(digestChain, buffer, sizeof buffer);
        if (count > 0) {
            total += count;
            if (total > limit)
                return false;
            continue;
        }
        if (count == 0)
            return true;
        if (!BIO_should_retry(digestChain))
            return false;
    }
}

// The bytes a check hashes: a file of that status, read from its start by the source that open() makes (which fails
// when it returns null), and whether reading them failed rather than ended.
struct Content
{
    struct stat status = {};
    std::function<BIO*()> open;
    std::function<bool()> failed = [] { return false; };
};

// The content of the file open at the descriptor; a status of mode 0 when it has none.
Content openFileContent(int descriptor)
{
    Content content;
    if (descriptor < 0 || ::fstat(descriptor, &content.status) != 0)
        content.status = {};
    content.open = [descriptor]() -> BIO* {
        return ::lseek(descriptor, 0, SEEK_SET) == 0 ? BIO_new_fd(descriptor, BIO_NOCLOSE) : nullptr;
    };
    return content;
}

// What a BIO over a content source reads from, until when, and whether it failed.
struct SourceRead
{
    SignatureCheck::ContentSource* source;
    QDeadlineTimer deadline;
    bool failed = false;
};

int readFromSource(BIO* bio, char* data, size_t size, size_t* count)
{
    auto* read = static_cast<SourceRead*>(BIO_get_data(bio));
    const qint64 got = read->failed ? -1 : read->source->read(data, qint64(size), read->deadline);
    read->failed = got < 0;
    *count = got > 0 ? size_t(got) : 0;
    return got > 0 ? 1 : 0;
}

int createSourceBio(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

long controlSourceBio(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* sourceBioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "content source");
        if (made) {
            BIO_meth_set_read_ex(made, readFromSource);
            BIO_meth_set_create(made, createSourceBio);
            BIO_meth_set_ctrl(made, controlSourceBio);
        }
        return made;
    }();
    return method;
}

// Checks the signatures that the signature file holds for the content. Everything that needs no hashing comes
// first: the signing certificate must chain up to a trusted authority and its signer be wanted, and the content
// must be a regular file of at most SignatureCheck::maximumSignedFileSize bytes. Only when a signature passes all
// of that are the content's bytes read (from its start), so that a program nobody trusted signed, or a huge one,
// costs no more than reading its signature file.
QVector<SignatureCheck::Signature> verifyContent(const Content& content,
    const QString& signaturePath,
    const std::function<bool(const QString& signerName)>& wanted,
    const SignatureCheck::ReadOptions& options = SignatureCheck::ReadOptions())
{
    ErrorQueueGuard errorQueueGuard;
    QVector<SignatureCheck::Signature> signatures;
    if (!S_ISREG(content.status.st_mode))
        return signatures;
    CmsPtr cms = readSignatureFile(signaturePath, options.reader);
    if (!cms)
        return signatures;
    const std::shared_ptr<const TrustStore> trust = trustStore();
    if (!trust)
        return signatures;

    // Attach each signer's certificate (from those the signature carries) to its signer info.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    CertificateStackPtr carried(CMS_get1_certs(cms.get()));

    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
    QVector<CMS_SignerInfo*> candidates(sk_CMS_SignerInfo_num(signerInfos), nullptr);
    bool anyCandidate = false;
    for (int i = 0; i < sk_CMS_SignerInfo_num(signerInfos); ++i) {
        CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signerInfos, i);
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(signerInfo, nullptr, &signer, nullptr, nullptr);
        SignatureCheck::Signature signature;
        if (signer) {
            signature.signerName = simpleDisplayName(signer);
            const bool attributesValid
                = CMS_signed_get_attr_count(signerInfo) < 0 || CMS_SignerInfo_verify(signerInfo) == 1;
            if (wanted(signature.signerName) && attributesValid && usesStrongDigests(signerInfo)
                && certificateTrusted(*trust, signer, carried.get())) {
                candidates[i] = signerInfo;
                anyCandidate = true;
            }
        }
        signatures.append(signature);
    }
    if (!anyCandidate || content.status.st_size > SignatureCheck::maximumSignedFileSize)
        return signatures;

    BioPtr contentBio(content.open());
    if (!contentBio)
        return signatures;
    // CMS_dataInit chains the content behind one digest per algorithm the signers use; from here on the
    // content belongs to that chain.
    BioPtr digestChain(CMS_dataInit(cms.get(), contentBio.get()));
    if (!digestChain)
        return signatures;
    contentBio.release();
    if (!digestContent(digestChain.get(), SignatureCheck::maximumSignedFileSize, options.deadline) || content.failed())
        return signatures;
    for (int i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i))
            signatures[i].valid = CMS_SignerInfo_verify_content(candidates.at(i), digestChain.get()) == 1;
    }
    return signatures;
}

bool isAcceptedSigner(const QString& signerName, const QString& issuer)
{
    // An empty name matches no trusted name, and an empty issuer is never compared.
    if (signerName.isEmpty())
        return false;
    return AuthenticodeVerifier::trustedSignerNames().contains(signerName, Qt::CaseSensitive)
        || (!issuer.isEmpty() && signerName == issuer);
}

bool anyValid(const QVector<SignatureCheck::Signature>& signatures)
{
    // A signature file holds its signatures as a DER set, ordered by their encoding rather than by when they
    // were added, so no signature ranks first: any valid one will do.
    return std::any_of(signatures.cbegin(), signatures.cend(), [](const auto& signature) { return signature.valid; });
}

}

namespace SignatureCheck {

QString signatureFilePath(const QString& path)
{
    return path + QStringLiteral(".sig");
}

namespace {

// The path the environment variable names, else the one built in (relative to the machine-wide configuration
// folder). secure_getenv: a set-id program must not let its caller choose whom it trusts.
QString configuredPath(const char* variable, const QString& builtIn)
{
    const char* configured = secure_getenv(variable);
    if (configured && *configured)
        return QFile::decodeName(configured);
    if (builtIn.isEmpty() || QDir::isAbsolutePath(builtIn))
        return builtIn;
    return QDir(StatePaths::systemConfigDir()).filePath(builtIn);
}

}

QString trustedCaFile()
{
    return configuredPath(caFileVariable, QStringLiteral(ZK_TRUSTED_CA_FILE));
}

QString revocationListPath()
{
    return configuredPath(revocationListsVariable, QStringLiteral(ZK_REVOCATION_LISTS));
}

QStringList trustedSignerUnits(const QString& path)
{
    ErrorQueueGuard errorQueueGuard;
    QStringList units;
    CmsPtr cms = readSignatureFile(signatureFilePath(path), UserAccount());
    const std::shared_ptr<const TrustStore> trust = cms ? trustStore() : nullptr;
    if (!trust)
        return units;
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    CertificateStackPtr carried(CMS_get1_certs(cms.get()));
    STACK_OF(CMS_SignerInfo)* signerInfos = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(signerInfos); ++i) {
        X509* signer = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signerInfos, i), nullptr, &signer, nullptr, nullptr);
        if (!signer || !certificateTrusted(*trust, signer, carried.get()))
            continue;
        const X509_NAME* subject = X509_get_subject_name(signer);
        for (int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); index >= 0;
             index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index))
            units.append(entryText(X509_NAME_get_entry(subject, index)));
    }
    return units;
}

QVector<Signature> verify(const QString& path)
{
    const int contentFd = openRegularFile(path);
    if (contentFd < 0)
        return QVector<Signature>();
    const QVector<Signature> signatures
        = verifyContent(openFileContent(contentFd), signatureFilePath(path), [](const QString&) { return true; });
    ::close(contentFd);
    return signatures;
}

}

namespace AuthenticodeVerifier {

const QStringList& trustedSignerNames()
{
    static const QStringList names = { ZK_TRUSTED_SIGNER_NAMES_INITIALIZER };
    return names;
}

bool verifyFile(const QString& path, const QString& issuer)
{
    QString cleanedPath = path;
    cleanedPath.remove(QLatin1Char('"'));
    // Opened once: the bytes checked are those of this one open file, whatever happens at the path meanwhile.
    const int contentFd = openRegularFile(cleanedPath);
    if (contentFd < 0)
        return false;
    const bool trusted = verifyOpenFile(contentFd, cleanedPath, issuer);
    ::close(contentFd);
    return trusted;
}

bool verifyOpenFile(
    int descriptor, const QString& path, const QString& issuer, const SignatureCheck::ReadOptions& options)
{
    return anyValid(verifyContent(
        openFileContent(descriptor),
        SignatureCheck::signatureFilePath(path),
        [&issuer](const QString& signerName) { return isAcceptedSigner(signerName, issuer); },
        options));
}

bool verifySource(SignatureCheck::ContentSource& source,
    const QString& path,
    const QString& issuer,
    const SignatureCheck::ReadOptions& options)
{
    const BIO_METHOD* method = sourceBioMethod();
    const auto read = std::make_shared<SourceRead>(SourceRead { &source, options.deadline });
    Content content;
    content.status = source.status();
    content.open = [method, read]() -> BIO* {
        BIO* bio = method ? BIO_new(method) : nullptr;
        if (bio)
            BIO_set_data(bio, read.get());
        return bio;
    };
    content.failed = [read] { return read->failed; };
    return anyValid(verifyContent(
        content,
        SignatureCheck::signatureFilePath(path),
        [&issuer](const QString& signerName) { return isAcceptedSigner(signerName, issuer); },
        options));
}

}
