/*
 * Supplies the environment-specific parts of switch file detection: the file name, the log texts,
 * the selectable environments and the fallback. The comparison itself is left to
 * SwitchFileDetection::detect.
 */
#include "shared/switchFile/environment/EnvironmentSwitchFileDetector.h"

#include "shared/switchFile/SwitchFileDetection.h"
#include "shared/switchFile/environment/EnvironmentSwitchFiles.h"

namespace {

const SwitchFileDetection::Texts texts = {
    QStringLiteral("environment.txt"),
    QStringLiteral("Environment switch file %1 not found. Continuing using production environment."),
    QStringLiteral("Error reading environment switch file: %1. Continuing using production environment."),
    QStringLiteral("Detected environment switch file %1."),
};

}

EnvironmentSwitchFile::CPtr EnvironmentSwitchFileDetector::detect(const QString& fileName) const
{
    LOG_USE_LOGGER("EnvironmentSwitchFileDetector");
    // Production is passed as the fallback, not in the list, because its expected hash is empty
    // and no file may select it. A new selectable environment has to be added to the list.
    return SwitchFileDetection::detect<EnvironmentSwitchFile>(zkLogger(),
        fileName,
        texts,
        {
            [] { return new SandboxEnvironmentSwitchFile; },
            [] { return new IntegrationEnvironmentSwitchFile; },
            [] { return new DevEnvironmentSwitchFile; },
        },
        [] { return new ProductionEnvironmentSwitchFile; });
}
