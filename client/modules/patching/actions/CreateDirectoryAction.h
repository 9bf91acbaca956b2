#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"

namespace Modules::Patching {

// Creates the entry's folder, replacing a file of the same name. A folder there behind a link of the player's is
// the entry's; one that would be made through a link is refused.
class CreateDirectoryAction : public FileWorkAction
{
    Q_OBJECT
public:
    explicit CreateDirectoryAction(QObject* parent = nullptr);

    // Nothing to do ahead, and nothing done ahead of it is in its way: the work of later actions may go on past
    // it.
    bool canPrepareAhead() const override;
    void prepareAhead() override;

protected:
    Work work() const override;
    Work workThroughLinks() const override;
};

}
