#pragma once

#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

#include <QString>

// Decides the server environment from the environment switch file. Stateless: create one, call detect, drop it.
class EnvironmentSwitchFileDetector
{
public:
    virtual ~EnvironmentSwitchFileDetector() = default;

    // The environment whose expected digest equals that of the file (empty name: "environment.txt"; a relative
    // name lies in the program's folder), else Production. Never null; a new object on every call. A missing or
    // unreadable file is logged, never reported.
    virtual EnvironmentSwitchFile::CPtr detect(const QString& fileName) const;
};
