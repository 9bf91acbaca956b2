/*
 * Turns a patch entry into the action that carries it out, and tells the entry's progress bytes
 * without building that action. Both methods switch on the operation and let a reserved name
 * change the outcome. They have to stay in step: an operation added to one switch needs its case
 * in the other, or a run's total no longer matches its actions.
 */
#include "client/modules/patching/actions/ActionFactory.h"

#include "client/modules/patching/actions/CreateDirectoryAction.h"
#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/FileSizeVerifyAction.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/patching/actions/ReservedNameAction.h"
#include "client/modules/patching/actions/UpdateAction.h"
#include "shared/exceptions/InternalError.h"

namespace Modules::Patching {

namespace {

Exceptions::InternalError unknownOperation(const PatchEntry& entry)
{
    return Exceptions::InternalError(
        QStringLiteral("Unknown Action requested. PatchEntry operation was %1.").arg(int(entry.operation)),
        nullptr,
        ZK_SITE);
}

}

PatchEntryAction* ActionFactory::fromPatchEntry(const PatchEntry& entry, const QDir& baseDirectory, QObject* parent)
{
    PatchEntryAction* action = nullptr;
    switch (entry.operation) {
    case PatchEntry::CreateDirectory:
        action = new CreateDirectoryAction(parent);
        break;
    case PatchEntry::Remove:
        action = new RemoveAction(parent);
        break;
    case PatchEntry::VerifySize:
        action = new FileSizeVerifyAction(parent);
        break;
    case PatchEntry::CreateFile:
        action = new CreateFileAction(parent);
        break;
    case PatchEntry::Update:
        action = new UpdateAction(parent);
        break;
    }
    // A value outside the cases leaves the pointer null. This comes before the name check, so such
    // an entry throws even when its name is reserved.
    if (!action)
        throw unknownOperation(entry);
    if (!ReservedNameAction::reservedComponent(entry.filename).isEmpty()) {
        // Without this the replaced action would stay a child of the parent for as long as the
        // parent lives.
        delete action;
        action = new ReservedNameAction(parent);
    }
    action->setBaseDirectory(baseDirectory);
    action->setPatchEntry(entry);
    return action;
}

qint64 ActionFactory::totalBytesOf(const PatchEntry& entry)
{
    switch (entry.operation) {
    // The name needs no look here: the ordinary action and the refusal both count the entry's
    // size.
    case PatchEntry::CreateFile:
    case PatchEntry::Remove:
    case PatchEntry::Update:
        return entry.size;
    case PatchEntry::CreateDirectory:
    case PatchEntry::VerifySize:
        // Their actions count nothing, unless the name is refused: the refusal counts the entry's size.
        return ReservedNameAction::reservedComponent(entry.filename).isEmpty() ? 0 : entry.size;
    }
    throw unknownOperation(entry);
}

}
