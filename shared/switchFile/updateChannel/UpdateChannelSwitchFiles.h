#pragma once

#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

// The nine update channels. Final is the default that no switch file selects; the channels of the download host
// (Final, Beta, QA1, QA2) lie below "/rux/", the others directly on the integration update host.

class TeamUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class Team1UpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class Team2UpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class ExperimentalUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class DailyBuildUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class Qa1UpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class Qa2UpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class BetaUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};

class FinalUpdateChannelSwitchFile : public UpdateChannelSwitchFile
{
public:
    QString getName() const override;
    QByteArray getExpectedHash() const override;
    Channel getChannel() const override;
    QUrl getUpdateBaseUrl() const override;
};
