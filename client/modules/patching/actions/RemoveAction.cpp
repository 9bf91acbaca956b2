#include "client/modules/patching/actions/RemoveAction.h"

#include "shared/utils/FileUtils.h"

#include <QFileInfo>

namespace Modules::Patching {

RemoveAction::RemoveAction(QObject* parent)
    : FileWorkAction(parent)
{
}

qint64 RemoveAction::totalBytes() const
{
    return patchEntry().size;
}

void RemoveAction::setForbiddenFolders(const ForbiddenFolders& folders)
{
    m_forbiddenFolders = folders;
}

FileWorkAction::Work RemoveAction::work() const
{
    const ForbiddenFolders forbidden
        = m_forbiddenFolders ? *m_forbiddenFolders : ForbiddenFolders(ForbiddenFolders::currentUserPlaces());
    return [forbidden](const QString& path) {
        if (FileUtils::isDirectory(path)) {
            if (forbidden.judge(path) != ForbiddenFolders::Allowed)
                return Outcome { false,
                    Logging::Error,
                    QStringLiteral("RemoveAction not executed because it is targeting a forbidden directory") };
            if (!FileUtils::removeRecursively(path))
                return Outcome { true, Logging::Error, QStringLiteral("Could not remove directory: %1").arg(path) };
            return Outcome { true, Logging::Info, QString() };
        }
        if (forbidden.judge(QFileInfo(path).absolutePath()) != ForbiddenFolders::Allowed)
            return Outcome { false,
                Logging::Error,
                QStringLiteral("RemoveAction not executed because it is targeting a file in a forbidden directory") };
        if (!FileUtils::remove(path))
            return Outcome { true, Logging::Error, QStringLiteral("Could not remove file: %1").arg(path) };
        return Outcome { true, Logging::Info, QString() };
    };
}

}
