/*
 * Answers the getters of the nine update channels from one constant table, indexed by the Channel
 * value that each object carries. The update address is not stored but put together by channelBase
 * from the row's host and prefix and the channel's name.
 */
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"

#include "SwitchFileConfig.h"

namespace {

// The channels of the download host share its first path segment.
constexpr const char* downloadHostPrefix = "/rux/";
constexpr const char* integrationHostPrefix = "/";

// Holds only pointers to literals, so the table needs no construction at run time and is ready
// before any static object that might ask for it.
struct Row
{
    // Also part of the update address: "QA1" becomes the folder "qa1-qx3", so renaming a channel
    // moves where its updates are fetched.
    const char* name;
    // Empty for the default, which no file selects.
    const char* expectedHash;
    const char* origin;
    // Begins and ends with "/", since channelBase joins host, prefix and name without separators.
    const char* prefix;
};

// In the order of the Channel values.
const Row rows[] = {
    { "Team", ZK_SWITCH_DIGEST_TEAM, ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix },
    { "Team1", ZK_SWITCH_DIGEST_TEAM1, ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix },
    { "Team2", ZK_SWITCH_DIGEST_TEAM2, ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix },
    { "Experimental", ZK_SWITCH_DIGEST_EXPERIMENTAL, ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix },
    { "DailyBuild", ZK_SWITCH_DIGEST_DAILYBUILD, ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix },
    { "QA1", ZK_SWITCH_DIGEST_QA1, ZK_DOWNLOAD_ORIGIN, downloadHostPrefix },
    { "QA2", ZK_SWITCH_DIGEST_QA2, ZK_DOWNLOAD_ORIGIN, downloadHostPrefix },
    { "Beta", ZK_SWITCH_DIGEST_BETA, ZK_DOWNLOAD_ORIGIN, downloadHostPrefix },
    { "Final", "", ZK_DOWNLOAD_ORIGIN, downloadHostPrefix },
};

}

BuiltInUpdateChannelSwitchFile::BuiltInUpdateChannelSwitchFile(Channel channel)
    : m_channel(channel)
{
}

QString BuiltInUpdateChannelSwitchFile::getName() const
{
    return QString::fromLatin1(rows[m_channel].name);
}

QByteArray BuiltInUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArray(rows[m_channel].expectedHash);
}

UpdateChannelSwitchFile::Channel BuiltInUpdateChannelSwitchFile::getChannel() const
{
    return m_channel;
}

QUrl BuiltInUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(rows[m_channel].origin, QString::fromLatin1(rows[m_channel].prefix));
}
