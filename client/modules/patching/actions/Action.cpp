/*
 * Supplies the defaults for an action that cannot pause midway, prepares nothing ahead and claims
 * no disk space; subclasses override what differs.
 */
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

qint64 Action::diskSpaceNeeded(qint64) const
{
    return 0;
}

Action::DiskSpace Action::freeDiskSpace() const
{
    return {};
}

qint64 Action::inWholeUnits(qint64 bytes, qint64 allocationUnit)
{
    if (bytes <= 0 || allocationUnit <= 1)
        return qMax<qint64>(0, bytes);
    // Rounds up to the next multiple: 4097 bytes in units of 4096 give 8192, while exactly 4096
    // bytes stay 4096.
    return (bytes + allocationUnit - 1) / allocationUnit * allocationUnit;
}

QString Action::placedFile() const
{
    return m_placedFile;
}

void Action::setPlacedFile(const QString& path)
{
    m_placedFile = path;
}

#include "moc_Action.cpp"
