#pragma once

#include <QString>
#include <QStringList>

// Certificate authorities, code-signing certificates and detached signatures for tests, made with the openssl
// command and tools/sign.sh, so that the checks under test meet real CMS signatures. Everything lies in one
// folder: "<name>.pem" and "<name>.key" per certificate, "<name>-db/" per authority.
class TestSigning
{
public:
    enum class Validity {
        Current,
        // Valid only in January 2020.
        Expired,
    };

    // Runs the program to its end; false (with its output as a warning) unless it exits normally with code 0.
    static bool runTool(
        const QString& program, const QStringList& arguments, const QString& workingDirectory = QString());

    explicit TestSigning(const QString& directory);

    QString directory() const { return m_directory; }
    QString filePath(const QString& name) const;
    QString certificatePath(const QString& name) const;
    QString keyPath(const QString& name) const;

    // Runs openssl inside the folder, so arguments may name its files relatively.
    bool openssl(const QStringList& arguments) const;

    // A self-signed certificate authority "<name>.pem"; its subject defaults to "/CN=<name>".
    bool makeAuthority(
        const QString& name, const QString& subject = QString(), Validity validity = Validity::Current) const;

    // A leaf certificate "<name>.pem" for the subject (e.g. "/O=Maker/CN=Maker"), issued by the authority;
    // extendedKeyUsage is what it may be used for, subjectAltName (e.g. "DNS:localhost,IP:127.0.0.1") the
    // names it holds besides the subject.
    bool issue(const QString& name,
        const QString& authority,
        const QString& subject,
        Validity validity = Validity::Current,
        const QString& extendedKeyUsage = QStringLiteral("codeSigning"),
        const QString& subjectAltName = QString()) const;

    // Marks the certificate "<name>.pem" revoked in its authority's records; revocationList then names it.
    bool revoke(const QString& name, const QString& authority) const;
    // Writes the authority's revocation list (PEM, or DER with der) to the file, naming every certificate revoked so
    // far. Current: valid from now on for a few days; Expired: its next update was due in February 2020.
    bool writeRevocationList(
        const QString& authority, const QString& file, Validity validity = Validity::Current, bool der = false) const;

    // The PEM block with the first line of its text made something no base64 decoder takes: the block of a file
    // that a broken copy or a bad edit damaged.
    static QByteArray damagedBlock(const QByteArray& pem);
    // Writes the authority's current revocation list (PEM) to the file after a damaged copy of it.
    bool writeRevocationListAfterDamagedBlock(const QString& authority, const QString& file) const;

    // Writes "<file>.sig" with the certificate's key through tools/sign.sh; add keeps the signatures already
    // there.
    bool sign(const QString& file, const QString& certificate, bool add = false) const;

    // Makes the authority "ca" and under it the code-signing certificate "publisher" in the name the programs
    // trust as their publisher's (the build's first trusted signer name), and has this process and the programs
    // it starts trust the authority (ZK_TRUSTED_CA_FILE): files signed with "publisher" then pass the programs'
    // signature checks as the publisher's own.
    bool makeTrustedPublisher() const;
    bool signAsPublisher(const QString& file) const;
    // After makeTrustedPublisher: the code-signing certificate "<name>.pem" in the publisher's name for the
    // organisational unit; files signed with it pass as the publisher's own.
    bool issueAsPublisher(const QString& name, const QString& unit) const;

private:
    bool writeFile(const QString& name, const QByteArray& content) const;
    // The openssl arguments that act as the authority (its configuration, certificate and key).
    static QStringList asAuthority(const QString& authority);
    // A new key "<name>.key" and its certificate request "<name>.csr" for the subject.
    bool makeRequest(const QString& name, const QString& subject) const;

    QString m_directory;
};
