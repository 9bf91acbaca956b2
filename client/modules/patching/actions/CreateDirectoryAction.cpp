/*
 * Gives a patch run's folder step as two functions of a path: one clears a file of that name and
 * makes the folder, the other only looks. Neither captures the action, so each depends on its path
 * alone.
 */
#include "client/modules/patching/actions/CreateDirectoryAction.h"

#include "shared/utils/FileUtils.h"

namespace Modules::Patching {

CreateDirectoryAction::CreateDirectoryAction(QObject* parent)
    : FileWorkAction(parent)
{
}

bool CreateDirectoryAction::canPrepareAhead() const
{
    return true;
}

void CreateDirectoryAction::prepareAhead()
{
    // Sent before this call returns, so listeners must be connected beforehand.
    emit prepared();
}

FileWorkAction::Work CreateDirectoryAction::work() const
{
    return [](const QString& path) {
        if (FileUtils::fileExists(path) && !FileUtils::isDirectory(path))
            FileUtils::remove(path);
        // The outcome rests on this call alone, whatever the removal above did.
        if (FileUtils::createDirectory(path))
            return Outcome { true, Logging::Info, QStringLiteral("Creating directory %1").arg(path) };
        return Outcome { false, Logging::Error, QStringLiteral("Could not create directory %1").arg(path) };
    };
}

FileWorkAction::Work CreateDirectoryAction::workThroughLinks() const
{
    // A folder there already needs nothing; making one would write through the link.
    return [](const QString& path) {
        return FileUtils::isDirectory(path) ? Outcome { true, Logging::Info, QString() } : Outcome();
    };
}

}

#include "moc_CreateDirectoryAction.cpp"
