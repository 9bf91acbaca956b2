#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"
#include "shared/utils/ForbiddenFolders.h"

#include <optional>

namespace Modules::Patching {

// Removes the entry's file, or its folder with everything in it (or, when it keeps folder contents, only an empty
// folder: one that holds anything stays). A removal the file system refuses is logged and does not fail the run; a
// forbidden folder, or a file in one, fails it. A symbolic link at the entry or on the way to it (a folder of the
// game that the player moved elsewhere) stays, with what it leads to, and the removal completes.
class RemoveAction : public FileWorkAction
{
    Q_OBJECT
public:
    explicit RemoveAction(QObject* parent = nullptr);

    qint64 totalBytes() const override;
    // The folders never to remove from; without it, those of this process's user.
    void setForbiddenFolders(const ForbiddenFolders& folders);
    // For removals of what an installation put there: the player's own files in a folder of the game survive.
    void setKeepsFolderContents(bool keeps);

protected:
    Work work() const override;
    bool leavesLinks() const override;

private:
    std::optional<ForbiddenFolders> m_forbiddenFolders;
    bool m_keepsFolderContents = false;
};

}
