#pragma once

#include "client/modules/patching/actions/FileWorkAction.h"

namespace Modules::Patching {

// Creates the entry's folder, replacing a file of the same name.
class CreateDirectoryAction : public FileWorkAction
{
    Q_OBJECT
public:
    explicit CreateDirectoryAction(QObject* parent = nullptr);

protected:
    Work work() const override;
};

}
