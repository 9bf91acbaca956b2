#pragma once

#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

// The nine update channels, each one row of the table in UpdateChannelSwitchFiles.cpp. Final is the default
// that no switch file selects; the channels of the download host (Final, Beta, QA1, QA2) lie below "/rux/", the
// others directly on the integration update host.

// A channel whose values are its row of that table.
class BuiltInUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;

protected:
    explicit BuiltInUpdateChannelSwitchFile(Channel channel);

private:
    Channel m_channel;
};

class TeamUpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    TeamUpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Team)
    {
    }
};

class Team1UpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    Team1UpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Team1)
    {
    }
};

class Team2UpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    Team2UpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Team2)
    {
    }
};

class ExperimentalUpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    ExperimentalUpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Experimental)
    {
    }
};

class DailyBuildUpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    DailyBuildUpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(DailyBuild)
    {
    }
};

class Qa1UpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    Qa1UpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Qa1)
    {
    }
};

class Qa2UpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    Qa2UpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Qa2)
    {
    }
};

class BetaUpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    BetaUpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Beta)
    {
    }
};

class FinalUpdateChannelSwitchFile : public BuiltInUpdateChannelSwitchFile
{
public:
    FinalUpdateChannelSwitchFile()
        : BuiltInUpdateChannelSwitchFile(Final)
    {
    }
};
