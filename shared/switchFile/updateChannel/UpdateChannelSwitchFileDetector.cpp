/*
 * Supplies the channel-specific parts of switch file detection: the file name, the log texts, the
 * eight selectable channels and the Final fallback. The comparison itself is left to
 * SwitchFileDetection::detect.
 */
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFileDetector.h"

#include "shared/switchFile/SwitchFileDetection.h"
#include "shared/switchFile/updateChannel/UpdateChannelSwitchFiles.h"

namespace {

// Filled by position: the default file name, then the texts for a missing file, a read error and a
// detected file. The last three need their %1.
const SwitchFileDetection::Texts texts = {
    QStringLiteral("updateChannel.txt"),
    QStringLiteral("Update channel switch file %1 not found. Continuing using final update channel."),
    QStringLiteral("Error reading update channel switch file: %1. Continuing using final update channel."),
    QStringLiteral("Detected update channel switch file %1."),
};

}

UpdateChannelSwitchFile::CPtr UpdateChannelSwitchFileDetector::detect(const QString& fileName) const
{
    LOG_USE_LOGGER("UpdateChannelSwitchFileDetector");
    // Final is left out of the list because its expected hash is empty. A channel missing from the
    // list could not be selected, even with a row in the table.
    return SwitchFileDetection::detect<UpdateChannelSwitchFile>(zkLogger(),
        fileName,
        texts,
        {
            [] { return new BetaUpdateChannelSwitchFile; },
            [] { return new Qa2UpdateChannelSwitchFile; },
            [] { return new Qa1UpdateChannelSwitchFile; },
            [] { return new ExperimentalUpdateChannelSwitchFile; },
            [] { return new DailyBuildUpdateChannelSwitchFile; },
            [] { return new TeamUpdateChannelSwitchFile; },
            [] { return new Team1UpdateChannelSwitchFile; },
            [] { return new Team2UpdateChannelSwitchFile; },
        },
        [] { return new FinalUpdateChannelSwitchFile; });
}
