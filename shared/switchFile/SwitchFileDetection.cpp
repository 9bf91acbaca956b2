/*
 * Finds the switch file and reduces it to a digest for detect to compare. A missing or unreadable
 * file is logged and gives no digest, which makes detect fall back to its default.
 */
#include "shared/switchFile/SwitchFileDetection.h"

#include "shared/utils/FileUtils.h"
#include "shared/utils/HashGenerator.h"
#include "shared/utils/IOExceptions.h"

#include <QCoreApplication>
#include <QDir>

namespace SwitchFileDetection {

std::optional<QByteArray> readDigest(const Logging::Logger& logger, const QString& fileName, const Texts& texts)
{
    const auto zkLogger = [&logger] { return logger; };
    const QString name = fileName.isEmpty() ? texts.defaultFileName : fileName;
    // absoluteFilePath leaves an absolute name as it is and puts only a relative one under the
    // program's folder.
    const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name);
    if (!FileUtils::fileExists(path)) {
        LOG_WARN(texts.missing, name);
        return std::nullopt;
    }
    try {
        return HashGenerator::getTrimmedFileSha1(path);
    } catch (const Exceptions::IO::File::Read& error) {
        LOG_WARN(texts.unreadable, error.toString(true, true));
        return std::nullopt;
    }
}

}
