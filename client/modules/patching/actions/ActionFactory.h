#pragma once

#include "client/modules/patching/PatchEntry.h"

#include <QDir>

class QObject;

namespace Modules::Patching {

class PatchEntryAction;

// Makes the action that carries out a patch entry; an entry whose path holds a name the client keeps for its own
// work files gets a ReservedNameAction instead.
class ActionFactory
{
public:
    // A new action owned by parent, with the base folder and the entry set. Throws Exceptions::InternalError for
    // an operation that has no action.
    static PatchEntryAction* fromPatchEntry(const PatchEntry& entry, const QDir& baseDirectory, QObject* parent);
    // The bytes the entry's action adds to its run's progress (its totalBytes()), told without making it, so that
    // a run of many entries knows its total before it makes their actions one by one. Throws as fromPatchEntry
    // does.
    static qint64 totalBytesOf(const PatchEntry& entry);
};

}
