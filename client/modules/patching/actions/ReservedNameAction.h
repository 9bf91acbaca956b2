#pragma once

#include "client/modules/patching/actions/PatchEntryAction.h"

namespace Modules::Patching {

// Carries out a patch entry whose path holds a name the client keeps for its own work files in a game folder (a
// partial download beside a file, the folder of the update's deltas): such a name must never be taken for the
// game's file, nor the game's file for a work file. Making or checking such a file fails with a clear reason;
// removing one leaves the name alone, since the game never has a file there (the client's work files go with an
// uninstallation all the same).
class ReservedNameAction : public PatchEntryAction
{
    Q_OBJECT
public:
    explicit ReservedNameAction(QObject* parent = nullptr);

    // The component of the relative path that is reserved; empty when there is none.
    static QString reservedComponent(const QString& relativePath);

    void execute() override;
    qint64 totalBytes() const override;
};

}
