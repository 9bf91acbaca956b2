#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"

namespace Modules::Patching {

// Removes the entry's file, or its folder with everything in it. A removal the file system refuses is logged and
// does not fail the run.
class RemoveAction : public FileWorkAction
{
    Q_OBJECT
public:
    explicit RemoveAction(QObject* parent = nullptr);

    qint64 totalBytes() const override;

protected:
    Work work() const override;
};

}
