#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"

namespace Modules::Patching {

// Checks that the entry's file has the entry's size: the quick check of a repair. An existing file of the user's
// own configuration passes whatever its size; a missing one fails, so that the repair re-creates it.
// The file is read through the player's links, as the game reads it.
class FileSizeVerifyAction : public FileWorkAction
{
    Q_OBJECT
public:
    explicit FileSizeVerifyAction(QObject* parent = nullptr);

    // The action's check of the entry's file below the root, to run without the action (see awaitOutcome()).
    static Job jobFor(const PatchEntry& entry, const QString& root);

protected:
    Work work() const override;
    Work workThroughLinks() const override;
    bool readsOnly() const override;

private:
    static Work sizeCheck(const PatchEntry& entry);
};

}
