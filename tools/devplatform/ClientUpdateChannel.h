#pragma once

#include <QByteArray>
#include <QString>

class TestPlatformServer;
class UpdateChannelSwitchFile;

// The client's update channel on the development platform: a version record ("clientversioninfo.json") that
// offers a client version whose setup program, full and patch alike, is a program of the platform's (its SHA-512
// in the record), so that a client built for the platform goes through its update: download, check, and the
// start of the setup program with administrator rights.
class ClientUpdateChannel
{
public:
    static const QString setupFileName;

    // Reads the setup program; an unreadable one leaves the channel empty (isValid false).
    ClientUpdateChannel(const QString& offeredVersion, const QString& setupProgram);

    bool isValid() const { return !m_setup.isEmpty(); }
    QByteArray versionRecord() const;

    // Puts the record and the setup program below the channel's base path.
    void serveOn(TestPlatformServer& server, const UpdateChannelSwitchFile& channel) const;

private:
    QString m_offeredVersion;
    QByteArray m_setup;
};
