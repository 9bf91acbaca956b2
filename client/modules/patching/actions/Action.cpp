#include "client/modules/patching/actions/Action.h"

Action::Action(QObject* parent)
    : ThrowingObject(parent)
{
}

void Action::pause()
{
}

bool Action::canPauseImmediately() const
{
    return false;
}

qint64 Action::totalBytes() const
{
    return 0;
}
