/*
 * Builds the addresses of an update channel from a host, a path prefix and the channel's name.
 */
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

#include "SwitchFileConfig.h"

QUrl UpdateChannelSwitchFile::getCrashReportUrl() const
{
    return QUrl(QStringLiteral(ZK_CRASH_REPORT_ORIGIN "/submit"));
}

QUrl UpdateChannelSwitchFile::channelBase(const char* origin, const QString& prefix) const
{
    // "Beta" with the prefix "/rux/" gives the path "/rux/beta-qx3/".
    return QUrl(QString::fromUtf8(origin) + prefix + getName().toLower() + QStringLiteral("-qx3/"));
}
