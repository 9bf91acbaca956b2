#pragma once

#include "shared/switchFile/SwitchFile.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QUrl>

// Where the client fetches its own updates and sends its crash reports. Final is the default; the update-channel
// switch file selects one of the others. Channels are immutable and hold no data: every value is a constant of
// the concrete class, fixed when the program is built.
class UpdateChannelSwitchFile : public SwitchFile
{
public:
    enum Channel {
        Team = 0,
        Team1 = 1,
        Team2 = 2,
        Experimental = 3,
        DailyBuild = 4,
        Qa1 = 5,
        Qa2 = 6,
        Beta = 7,
        Final = 8,
    };

    using CPtr = QSharedPointer<const UpdateChannelSwitchFile>;

    virtual Channel getChannel() const = 0;
    // Ends in "/", so that file names resolve inside it.
    virtual QUrl getUpdateBaseUrl() const = 0;
    // The same for every channel.
    virtual QUrl getCrashReportUrl() const;

protected:
    // The base of a channel: the host's URL, then the prefix, then the channel's name in lower case and "-qx3/".
    QUrl channelBase(const char* origin, const QString& prefix) const;
};

Q_DECLARE_METATYPE(UpdateChannelSwitchFile::CPtr)
