#include "client/modules/patching/actions/RemoveAction.h"

#include "shared/utils/FileUtils.h"

namespace Modules::Patching {

RemoveAction::RemoveAction(QObject* parent)
    : FileWorkAction(parent)
{
}

qint64 RemoveAction::totalBytes() const
{
    return patchEntry().size;
}

FileWorkAction::Work RemoveAction::work() const
{
    return [](const QString& path) {
        if (FileUtils::isDirectory(path)) {
            if (!FileUtils::removeRecursively(path))
                return Outcome { true, Logging::Error, QStringLiteral("Could not remove directory: %1").arg(path) };
        } else if (!FileUtils::remove(path)) {
            return Outcome { true, Logging::Error, QStringLiteral("Could not remove file: %1").arg(path) };
        }
        return Outcome { true, Logging::Info, QString() };
    };
}

}
