/*
 * Drives the openssl command and the signing tool as child processes to make authorities, leaf
 * certificates, revocation lists and signatures. State is kept in files of one folder rather than
 * in the object: makeAuthority() leaves a configuration, a key, a certificate and a small
 * database, which issue(), revoke() and writeRevocationList() use afterwards through
 * asAuthority(). An authority must therefore exist before anything is done in its name. The steps
 * report failure as false, and a chain of them stops at the first that fails.
 */
#include "tests/common/TestSigning.h"

#include "tests/common/ChildProcess.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

const int toolTimeoutMs = 60000;
// Longer than leafDays, so that a current leaf certificate or revocation list made along with its
// authority runs out before the authority does.
const int authorityDays = 30;
const int leafDays = 10;
// Dates in the form year, month, day, hour, minute, second, UTC: this one is midnight on 1 January
// 2020. Expired revocation lists use the same pair.
const QString expiredStart = QStringLiteral("20200101000000Z");
const QString expiredEnd = QStringLiteral("20200201000000Z");
const QString authority = QStringLiteral("ca");
const QString publisher = QStringLiteral("publisher");

// With Current and 10 days this gives "-days 10", counted from now; Expired ignores the days and
// gives both ends of a past period.
QStringList validityArguments(TestSigning::Validity validity, int days)
{
    if (validity == TestSigning::Validity::Expired)
        return { QStringLiteral("-startdate"), expiredStart, QStringLiteral("-enddate"), expiredEnd };
    return { QStringLiteral("-days"), QString::number(days) };
}

}

bool TestSigning::runTool(const QString& program, const QStringList& arguments, const QString& workingDirectory)
{
    ChildProcess::Options options;
    options.workingDirectory = workingDirectory.isEmpty() ? QDir::tempPath() : workingDirectory;
    // Puts the error output into the same stream as the standard output, in the order the tool
    // wrote them.
    options.channels = QProcess::MergedChannels;
    options.timeoutMs = toolTimeoutMs;
    const ChildProcess::Result result = ChildProcess::runProgram(program, arguments, options);
    if (!result.succeeded()) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << "failed:" << result.report();
        return false;
    }
    return true;
}

TestSigning::TestSigning(const QString& directory)
    : m_directory(directory)
{
}

QString TestSigning::filePath(const QString& name) const
{
    return QDir(m_directory).filePath(name);
}

QString TestSigning::certificatePath(const QString& name) const
{
    return filePath(name + QStringLiteral(".pem"));
}

QString TestSigning::keyPath(const QString& name) const
{
    return filePath(name + QStringLiteral(".key"));
}

bool TestSigning::openssl(const QStringList& arguments) const
{
    return runTool(QStringLiteral("openssl"), arguments, m_directory);
}

// Writes the database and the configuration, makes a key and a request, then lets the request be
// signed with its own key. A second call with the same name empties the database and replaces the
// key, so the records of earlier certificates and revocations are gone.
bool TestSigning::makeAuthority(const QString& name, const QString& subject, Validity validity) const
{
    // "openssl ca" rather than "req -x509": only it takes a validity period in the past. Each authority keeps
    // its own serial numbers, so certificates never share one.
    const QString database = name + QStringLiteral("-db");
    // "openssl ca" needs both files to be there beforehand: an empty index of issued certificates,
    // and the next serial number, in hexadecimal.
    if (!QDir(m_directory).mkpath(database) || !writeFile(database + QStringLiteral("/index.txt"), QByteArray())
        || !writeFile(database + QStringLiteral("/serial"), "1000\n"))
        return false;
    const QString config = name + QStringLiteral(".cnf");
    // The one arg() fills every %1, e.g. "ca-db" in all three paths; they are relative, so openssl
    // has to run inside the folder. The policy makes each subject field optional, so that a
    // subject of just "/CN=..." passes, and "unique_subject = no" lets several certificates carry
    // the same subject. Extensions in a request are ignored: they come from the section below or
    // from the file that issue() writes.
    if (!writeFile(config,
            QStringLiteral("[ca]\ndefault_ca = authority\n"
                           "[authority]\ndatabase = %1/index.txt\nnew_certs_dir = %1\nserial = %1/serial\n"
                           "default_md = sha256\npolicy = anything\nunique_subject = no\ncopy_extensions = none\n"
                           "[anything]\ncountryName = optional\nstateOrProvinceName = optional\n"
                           "localityName = optional\norganizationName = optional\n"
                           "organizationalUnitName = optional\ncommonName = optional\nemailAddress = optional\n"
                           "[authority_certificate]\nbasicConstraints = critical,CA:TRUE\n"
                           "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                           "authorityKeyIdentifier = keyid:always\n")
                .arg(database)
                .toUtf8()))
        return false;
    const QString request = name + QStringLiteral(".csr");
    // "-batch" keeps openssl from asking for confirmation, and "-preserveDN" keeps the subject's
    // fields in the order of the request instead of the policy's.
    return makeRequest(name, subject.isEmpty() ? QStringLiteral("/CN=%1").arg(name) : subject)
        && openssl(QStringList { QStringLiteral("ca"),
                       QStringLiteral("-batch"),
                       QStringLiteral("-notext"),
                       QStringLiteral("-config"),
                       config,
                       QStringLiteral("-selfsign"),
                       QStringLiteral("-keyfile"),
                       name + QStringLiteral(".key"),
                       QStringLiteral("-in"),
                       request,
                       QStringLiteral("-out"),
                       name + QStringLiteral(".pem"),
                       QStringLiteral("-extensions"),
                       QStringLiteral("authority_certificate"),
                       QStringLiteral("-preserveDN") }
            + validityArguments(validity, authorityDays));
}

// The common start of each command given to an existing authority; the caller appends the
// operation, such as "-revoke" or "-gencrl". The names are relative to the folder, where openssl()
// runs.
QStringList TestSigning::asAuthority(const QString& authority)
{
    return { QStringLiteral("ca"),
        QStringLiteral("-batch"),
        QStringLiteral("-config"),
        authority + QStringLiteral(".cnf"),
        QStringLiteral("-cert"),
        authority + QStringLiteral(".pem"),
        QStringLiteral("-keyfile"),
        authority + QStringLiteral(".key") };
}

// "-nodes" leaves the key without a pass phrase, so neither openssl nor a later reader of the key
// has to ask for one. An existing key of that name is replaced.
bool TestSigning::makeRequest(const QString& name, const QString& subject) const
{
    return openssl({ QStringLiteral("req"),
        QStringLiteral("-newkey"),
        QStringLiteral("rsa:2048"),
        QStringLiteral("-nodes"),
        QStringLiteral("-keyout"),
        name + QStringLiteral(".key"),
        QStringLiteral("-out"),
        name + QStringLiteral(".csr"),
        QStringLiteral("-subj"),
        subject });
}

// Writes the extensions to "<name>.ext", makes a new key and request, and has the authority sign
// them. Signing also enters the certificate in the authority's index, where revoke() finds it.
bool TestSigning::issue(const QString& name,
    const QString& authority,
    const QString& subject,
    Validity validity,
    const QString& extendedKeyUsage,
    const QString& subjectAltName) const
{
    const QString extensions = name + QStringLiteral(".ext");
    QString extensionText = QStringLiteral("basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                                           "extendedKeyUsage = %1\nsubjectKeyIdentifier = hash\n"
                                           "authorityKeyIdentifier = keyid:always\n")
                                .arg(extendedKeyUsage);
    if (!subjectAltName.isEmpty())
        extensionText += QStringLiteral("subjectAltName = %1\n").arg(subjectAltName);
    if (!writeFile(extensions, extensionText.toUtf8()))
        return false;
    const QString request = name + QStringLiteral(".csr");
    return makeRequest(name, subject)
        && openssl(asAuthority(authority)
            + QStringList { QStringLiteral("-notext"),
                QStringLiteral("-in"),
                request,
                QStringLiteral("-out"),
                name + QStringLiteral(".pem"),
                QStringLiteral("-extfile"),
                extensions,
                QStringLiteral("-preserveDN") }
            + validityArguments(validity, leafDays));
}

// Revokes the certificate that "<name>.pem" holds now: if issue() ran twice for the name, the
// earlier certificate keeps its state. Lists already written do not change, so call
// writeRevocationList() afterwards.
bool TestSigning::revoke(const QString& name, const QString& authority) const
{
    return openssl(asAuthority(authority) + QStringList { QStringLiteral("-revoke"), name + QStringLiteral(".pem") });
}

bool TestSigning::writeRevocationList(const QString& authority, const QString& file, Validity validity, bool der) const
{
    // "-gencrl" writes PEM, so a DER list takes a detour: for "list.crl" openssl first writes
    // "list.crl.pem", which is then converted and removed.
    const QString pem = der ? file + QStringLiteral(".pem") : file;
    const QStringList times = validity == Validity::Expired
        ? QStringList { QStringLiteral("-crl_lastupdate"), expiredStart, QStringLiteral("-crl_nextupdate"), expiredEnd }
        : QStringList { QStringLiteral("-crldays"), QString::number(leafDays) };
    if (!openssl(asAuthority(authority)
            + QStringList { QStringLiteral("-gencrl"),
                QStringLiteral("-md"),
                QStringLiteral("sha256"),
                QStringLiteral("-out"),
                pem }
            + times))
        return false;
    if (!der)
        return true;
    const bool converted = openssl({ QStringLiteral("crl"),
        QStringLiteral("-in"),
        pem,
        QStringLiteral("-outform"),
        QStringLiteral("DER"),
        QStringLiteral("-out"),
        file });
    // The removal stands first so that the intermediate file goes even when the conversion failed.
    return QFile::remove(QDir(m_directory).absoluteFilePath(pem)) && converted;
}

QByteArray TestSigning::damagedBlock(const QByteArray& pem)
{
    QList<QByteArray> lines = pem.split('\n');
    if (lines.size() > 2)
        lines[1].fill('!');
    return lines.join('\n');
}

bool TestSigning::writeRevocationListAfterDamagedBlock(const QString& authority, const QString& file) const
{
    if (!writeRevocationList(authority, file))
        return false;
    QFile lists(QDir(m_directory).absoluteFilePath(file));
    if (!lists.open(QIODevice::ReadWrite))
        return false;
    const QByteArray list = lists.readAll();
    // Goes back to the start and writes over the list just read. A list of 800 bytes becomes 800
    // damaged bytes followed by the 800 good ones, hence twice the size.
    return lists.seek(0) && lists.write(damagedBlock(list) + list) == 2 * list.size();
}

// The certificate is given by its name, without folder or suffix. The file may be relative to the
// folder or absolute, as absoluteFilePath() leaves an absolute path alone.
bool TestSigning::sign(const QString& file, const QString& certificate, bool add) const
{
    QStringList arguments
        = { QStringLiteral("--cert"), certificatePath(certificate), QStringLiteral("--key"), keyPath(certificate) };
    if (add)
        arguments << QStringLiteral("--add");
    arguments << QStringLiteral("--") << QDir(m_directory).absoluteFilePath(file);
    return runTool(QStringLiteral(ZK_SIGN_TOOL), arguments, m_directory);
}

namespace {

// The publisher's name in a subject as openssl reads it: "/" would start the next attribute.
QString publisherSubject()
{
    // A name such as "A/B" becomes "/CN=A\/B".
    QString name = QStringLiteral(ZK_TEST_PUBLISHER_NAME);
    name.replace(QLatin1Char('/'), QStringLiteral("\\/"));
    return QStringLiteral("/CN=") + name;
}

}

bool TestSigning::makeTrustedPublisher() const
{
    if (!makeAuthority(authority, QStringLiteral("/CN=Test Authority"))
        || !issue(publisher, authority, publisherSubject()))
        return false;
    // Set only once both certificates exist. Processes started from here on inherit it; those
    // already running do not see it.
    qputenv("ZK_TRUSTED_CA_FILE", QFile::encodeName(certificatePath(authority)));
    return true;
}

bool TestSigning::signAsPublisher(const QString& file) const
{
    return sign(file, publisher);
}

// The unit "Tests" gives the publisher's "/CN=..." followed by "/OU=Tests". The unit is put in as
// it is, so it must not contain a "/", which would begin another attribute.
bool TestSigning::issueAsPublisher(const QString& name, const QString& unit) const
{
    return issue(name, authority, publisherSubject() + QStringLiteral("/OU=") + unit);
}

// Replaces the content of an existing file. The name is relative to the folder, and its subfolder
// must already exist, which is why makeAuthority() creates the database folder first.
bool TestSigning::writeFile(const QString& name, const QByteArray& content) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        qWarning().noquote() << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    return true;
}
