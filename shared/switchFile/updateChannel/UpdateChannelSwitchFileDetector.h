#pragma once

#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

#include <QString>

// Decides the update channel from the update-channel switch file. Stateless: create one, call detect, drop it.
class UpdateChannelSwitchFileDetector
{
public:
    virtual ~UpdateChannelSwitchFileDetector() = default;

    // The channel whose expected digest equals that of the file (empty name: "updateChannel.txt"; a relative
    // name lies in the program's folder), else Final. Never null; a new object on every call. A missing or
    // unreadable file is logged, never reported.
    virtual UpdateChannelSwitchFile::CPtr detect(const QString& fileName) const;
};
