#include "client/modules/patching/workers/PatchEntryExecutor.h"

#include "client/modules/patching/actions/ActionFactory.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/PatchEntryAction.h"
#include "shared/exceptions/InternalError.h"

namespace Modules::Patching {

PatchEntryExecutor::PatchEntryExecutor(QObject* parent)
    : ActionExecutor(parent)
{
}

IGame* PatchEntryExecutor::game() const
{
    return m_game;
}

void PatchEntryExecutor::setGame(IGame* game)
{
    m_game = game;
}

QDir PatchEntryExecutor::targetDirectory() const
{
    return m_targetDirectory;
}

void PatchEntryExecutor::setTargetDirectory(const QDir& directory)
{
    m_targetDirectory = directory;
}

int PatchEntryExecutor::targetBuildId() const
{
    return m_targetBuildId;
}

void PatchEntryExecutor::setTargetBuildId(int buildId)
{
    m_targetBuildId = buildId;
}

FailureReason::Reason PatchEntryExecutor::failureReason() const
{
    return m_failureReason;
}

QList<PatchEntry> PatchEntryExecutor::failedEntries() const
{
    return m_failedEntries;
}

QPair<QString, QString> PatchEntryExecutor::cdnEdgeAddresses() const
{
    return { m_cdnEdgeAddress, m_cdnRemoteEdgeAddress };
}

void PatchEntryExecutor::setFailureReason(FailureReason::Reason reason)
{
    m_failureReason = reason;
}

bool PatchEntryExecutor::isOutsideTargetDirectory(const PatchEntry& entry) const
{
    QString refusal;
    if (!ConfinedPath::components(entry.filename, &refusal).isEmpty())
        return false;
    LOG_WARN(
        "Patch entry for %1 would operate outside of %2, ignoring.", entry.filename, m_targetDirectory.absolutePath());
    LOG_DEBUG("%1", refusal);
    return true;
}

void PatchEntryExecutor::setEntries(const QList<PatchEntry>& entries)
{
    QList<Action*> list;
    for (const PatchEntry& entry : entries) {
        if (isOutsideTargetDirectory(entry))
            continue;
        try {
            list << ActionFactory::fromPatchEntry(entry, m_targetDirectory, this);
        } catch (const Exceptions::InternalError& error) {
            LOG_ERROR("%1", error.message());
        }
    }
    prepareActions(list);
}

void PatchEntryExecutor::prepareActions(QList<Action*> actions)
{
    setActions(actions);
}

void PatchEntryExecutor::onActionFailed()
{
    m_failureReason = FailureReason::PatchEntryFailed;
    recordFailedEntry();
    ActionExecutor::onActionFailed();
}

void PatchEntryExecutor::recordFailedEntry()
{
    if (const auto* action = qobject_cast<PatchEntryAction*>(currentAction()))
        m_failedEntries << action->patchEntry();
}

}
