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
};

}
