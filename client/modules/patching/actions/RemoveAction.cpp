/*
 * Builds the removal as a function of a path that carries its own copies of the settings. Its
 * outcome says whether the action succeeds, and what to log: only a forbidden place gives false,
 * while a removal that fails gives true with a message.
 */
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

void RemoveAction::setKeepsFolderContents(bool keeps)
{
    m_keepsFolderContents = keeps;
}

bool RemoveAction::leavesLinks() const
{
    return true;
}

// Settings changed after this call don't reach the work already handed out, so they have to be set
// before it.
FileWorkAction::Work RemoveAction::work() const
{
    // Without folders set explicitly, the current user's places are looked up at each call.
    const ForbiddenFolders forbidden
        = m_forbiddenFolders ? *m_forbiddenFolders : ForbiddenFolders(ForbiddenFolders::currentUserPlaces());
    const bool keepsFolderContents = m_keepsFolderContents;
    return [forbidden, keepsFolderContents](const QString& path) {
        if (FileUtils::isDirectory(path)) {
            // Judged before anything is deleted, since a recursive removal can't be undone.
            if (forbidden.judge(path) != ForbiddenFolders::Allowed)
                return Outcome { false,
                    Logging::Error,
                    QStringLiteral("RemoveAction not executed because it is targeting a forbidden directory") };
            // Removing an empty folder is one step that fails on a folder that holds anything, also on one that
            // was filled a moment ago.
            if (keepsFolderContents && !FileUtils::removeDirectory(path)) {
                // Looks again after the failure: a folder still there is reported as kept, at Info
                // level; otherwise the failure is logged as an error. Both complete the action.
                if (FileUtils::isDirectory(path))
                    return Outcome { true,
                        Logging::Info,
                        QStringLiteral("Keeping directory %1: it holds files that are not the game's").arg(path) };
                return Outcome { true, Logging::Error, QStringLiteral("Could not remove directory: %1").arg(path) };
            }
            if (!keepsFolderContents && !FileUtils::removeRecursively(path))
                return Outcome { true, Logging::Error, QStringLiteral("Could not remove directory: %1").arg(path) };
            return Outcome { true, Logging::Info, QString() };
        }
        // A file is judged by the folder that holds it: for "/a/b/x.bin" that is "/a/b".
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

#include "moc_RemoveAction.cpp"
