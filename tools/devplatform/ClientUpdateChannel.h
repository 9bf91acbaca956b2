#pragma once

#include <QByteArray>
#include <QString>

class TestPlatformServer;
class UpdateChannelSwitchFile;

// The client's update channel on the development platform: a version record ("clientversioninfo.json") that
// offers a client version whose setup program, full and patch alike, is a program of the platform's (its SHA-512
// in the record), so that a client built for the platform goes through its update: download, check, and the
// start of the setup program with administrator rights. The setup program's signature ("<program>.sig" beside
// it, as tools/dev-sign.sh writes it) is served beside it too, when there is one.
class ClientUpdateChannel
{
public:
    static const QString setupFileName;
    // A larger signature file beside the setup program is not served.
    static constexpr qint64 maximumSignatureSize = 1024 * 1024;

    // Reads the setup program; an unreadable one leaves the channel empty (isValid false).
    ClientUpdateChannel(const QString& offeredVersion, const QString& setupProgram);

    bool isValid() const { return !m_setup.isEmpty(); }
    QByteArray versionRecord() const;

    bool isSigned() const { return !m_signature.isEmpty(); }
    // Puts the record, the setup program and its signature below the channel's base path.
    void serveOn(TestPlatformServer& server, const UpdateChannelSwitchFile& channel) const;

private:
    QString m_offeredVersion;
    QByteArray m_setup;
    QByteArray m_signature;
};
