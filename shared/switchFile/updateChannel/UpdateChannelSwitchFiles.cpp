#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"

#include "SwitchFileConfig.h"

namespace {

// The channels of the download host share its first path segment.
const QString downloadHostPrefix = QStringLiteral("/rux/");
const QString integrationHostPrefix = QStringLiteral("/");

}

// Team

QString TeamUpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Team");
}

QByteArray TeamUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_TEAM);
}

UpdateChannelSwitchFile::Channel TeamUpdateChannelSwitchFile::getChannel() const
{
    return Team;
}

QUrl TeamUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix);
}

// Team1

QString Team1UpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Team1");
}

QByteArray Team1UpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_TEAM1);
}

UpdateChannelSwitchFile::Channel Team1UpdateChannelSwitchFile::getChannel() const
{
    return Team1;
}

QUrl Team1UpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix);
}

// Team2

QString Team2UpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Team2");
}

QByteArray Team2UpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_TEAM2);
}

UpdateChannelSwitchFile::Channel Team2UpdateChannelSwitchFile::getChannel() const
{
    return Team2;
}

QUrl Team2UpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix);
}

// Experimental

QString ExperimentalUpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Experimental");
}

QByteArray ExperimentalUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_EXPERIMENTAL);
}

UpdateChannelSwitchFile::Channel ExperimentalUpdateChannelSwitchFile::getChannel() const
{
    return Experimental;
}

QUrl ExperimentalUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix);
}

// DailyBuild

QString DailyBuildUpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("DailyBuild");
}

QByteArray DailyBuildUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_DAILYBUILD);
}

UpdateChannelSwitchFile::Channel DailyBuildUpdateChannelSwitchFile::getChannel() const
{
    return DailyBuild;
}

QUrl DailyBuildUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_INTEGRATION_UPDATE_ORIGIN, integrationHostPrefix);
}

// QA1

QString Qa1UpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("QA1");
}

QByteArray Qa1UpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_QA1);
}

UpdateChannelSwitchFile::Channel Qa1UpdateChannelSwitchFile::getChannel() const
{
    return Qa1;
}

QUrl Qa1UpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_DOWNLOAD_ORIGIN, downloadHostPrefix);
}

// QA2

QString Qa2UpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("QA2");
}

QByteArray Qa2UpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_QA2);
}

UpdateChannelSwitchFile::Channel Qa2UpdateChannelSwitchFile::getChannel() const
{
    return Qa2;
}

QUrl Qa2UpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_DOWNLOAD_ORIGIN, downloadHostPrefix);
}

// Beta

QString BetaUpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Beta");
}

QByteArray BetaUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArrayLiteral(ZK_SWITCH_DIGEST_BETA);
}

UpdateChannelSwitchFile::Channel BetaUpdateChannelSwitchFile::getChannel() const
{
    return Beta;
}

QUrl BetaUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_DOWNLOAD_ORIGIN, downloadHostPrefix);
}

// Final

QString FinalUpdateChannelSwitchFile::getName() const
{
    return QStringLiteral("Final");
}

QByteArray FinalUpdateChannelSwitchFile::getExpectedHash() const
{
    return QByteArray();
}

UpdateChannelSwitchFile::Channel FinalUpdateChannelSwitchFile::getChannel() const
{
    return Final;
}

QUrl FinalUpdateChannelSwitchFile::getUpdateBaseUrl() const
{
    return channelBase(ZK_DOWNLOAD_ORIGIN, downloadHostPrefix);
}
