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

bool Action::canPrepareAhead() const
{
    return false;
}

void Action::prepareAhead()
{
}

void Action::waitForPlacing()
{
}

QString Action::changedPath() const
{
    return QString();
}

qint64 Action::diskSpaceNeeded() const
{
    return 0;
}

qint64 Action::freeDiskSpace() const
{
    return -1;
}

QString Action::placedFile() const
{
    return m_placedFile;
}

void Action::setPlacedFile(const QString& path)
{
    m_placedFile = path;
}
