#pragma once

#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/PatchEntry.h"
#include "client/modules/patching/actions/Action.h"

#include <QDir>

namespace Modules::Patching {

// The base of every action that carries out one patch entry: the entry and the folder its file name is relative
// to (normally the game's installation folder).
class PatchEntryAction : public Action
{
    Q_OBJECT
public:
    explicit PatchEntryAction(QObject* parent = nullptr);

    QDir baseDirectory() const;
    void setBaseDirectory(const QDir& baseDirectory);
    PatchEntry patchEntry() const;
    void setPatchEntry(const PatchEntry& entry);

    // The entry's path below the base folder, spelled once: "d\x.bin", "d//x.bin" and "d/x.bin" are one file. The
    // base folder itself for an entry without a file name (the client icon's); empty when the name is refused.
    QString changedPath() const override;
    DiskSpace freeDiskSpace() const override;
    // Why the action failed when it knows more than that its entry failed (the server could not be reached, an
    // installer was refused); None otherwise.
    FailureReason::Reason failureReason() const;

protected:
    void setFailureReason(FailureReason::Reason reason);

private:
    QDir m_baseDirectory;
    PatchEntry m_patchEntry;
    FailureReason::Reason m_failureReason = FailureReason::None;
};

}
