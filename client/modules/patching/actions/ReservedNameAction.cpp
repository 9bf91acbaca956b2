/*
 * Finds reserved names in an entry's path and answers entries that have one without touching the
 * disk. execute() doesn't decide whether the path is reserved; it goes by the operation alone,
 * completing a removal and failing anything else.
 */
#include "client/modules/patching/actions/ReservedNameAction.h"

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "shared/exceptions/Parameter.h"
#include "shared/platform/AtomicFile.h"

#include <QFile>

namespace Modules::Patching {

ReservedNameAction::ReservedNameAction(QObject* parent)
    : PatchEntryAction(parent)
{
}

QString ReservedNameAction::reservedComponent(const QString& relativePath)
{
    const QStringList components = ConfinedPath::components(relativePath);
    for (int index = 0; index < components.size(); ++index) {
        // Compared case-blind: on a volume shared with Windows "FOO.ZKPARTIAL" is the work file of "foo".
        const QString component = components.at(index).toCaseFolded();
        // Partial names are reserved at any depth, the work folder's name only as the first
        // component: below another folder it is an ordinary name.
        if (AtomicFile::isPartialName(QFile::encodeName(component))
            || (index == 0 && component == UpdateAction::workFolderName.toCaseFolded()))
            return components.at(index);
    }
    return QString();
}

qint64 ReservedNameAction::totalBytes() const
{
    return patchEntry().size;
}

void ReservedNameAction::execute()
{
    const PatchEntry entry = patchEntry();
    const QString reserved = reservedComponent(entry.filename);
    if (entry.operation == PatchEntry::Remove) {
        LOG_INFO("Nothing of the game to remove at %1: \"%2\" is a name the client keeps for its own work files",
            entry.filename,
            reserved);
        emit completed();
        return;
    }
    // Thrown inside guarded() so that the exception is raised as the action's own and control
    // returns here for failed(), which ends the action.
    guarded([&] {
        throw Exceptions::Parameter::Invalid(
            QStringLiteral("Refusing patch entry %1: \"%2\" is a name the client keeps for its own work files")
                .arg(entry.filename, reserved),
            this,
            ZK_SITE,
            QStringLiteral("filename"),
            entry.filename);
    });
    emit failed();
}

}

#include "moc_ReservedNameAction.cpp"
