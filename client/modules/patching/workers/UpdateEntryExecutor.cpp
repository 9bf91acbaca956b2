/*
 * Adds a client icon download to the end of a run's action list and estimates the disk space a
 * manifest still needs. The URL and path stored by the setters are read in prepareActions(), so
 * both must be set before then; the action made there is remembered so that onActionFailed() can
 * tell its failure from an entry's.
 */
#include "client/modules/patching/workers/UpdateEntryExecutor.h"

#include "client/modules/patching/actions/ClientIconAction.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "shared/exceptions/Exception.h"
#include "shared/utils/FileUtils.h"

#include <QFileInfo>

namespace Modules::Patching {

UpdateEntryExecutor::UpdateEntryExecutor(QObject* parent)
    : PatchEntryExecutor(parent)
{
}

QString UpdateEntryExecutor::clientIconUrl() const
{
    return m_clientIconUrl;
}

QString UpdateEntryExecutor::clientIconPath() const
{
    return m_clientIconPath;
}

// Leaves the path untouched; while that is empty, prepareActions() adds no icon action.
void UpdateEntryExecutor::setClientIconUrl(const QString& url)
{
    m_clientIconUrl = url;
}

void UpdateEntryExecutor::setClientIcon(const QString& url, const QString& iconPath)
{
    m_clientIconUrl = url;
    m_clientIconPath = iconPath;
}

void UpdateEntryExecutor::prepareActions(QList<Action*> actions)
{
    if (!m_clientIconUrl.isEmpty() && !m_clientIconPath.isEmpty()) {
        // The icon is an entry of its own folder, so that it passes the same confinement as every other file.
        const QFileInfo icon(m_clientIconPath);
        PatchEntry entry;
        entry.filename = icon.fileName();
        entry.url = QUrl(m_clientIconUrl);
        auto* action = new ClientIconAction(this);
        action->setBaseDirectory(icon.absoluteDir());
        action->setPatchEntry(entry);
        action->setContext(networkContext());
        m_iconAction = action;
        actions << action;
    }
    PatchEntryExecutor::prepareActions(actions);
}

void UpdateEntryExecutor::onActionFailed()
{
    // The null check matters: without an icon action, a null current action would otherwise
    // compare equal and hide a real failure.
    if (m_iconAction && currentAction() == m_iconAction) {
        // The query is cut off so that its parameters stay out of the log.
        LOG_WARN("Could not fetch the client icon from %1", QUrl(m_clientIconUrl).toString(QUrl::RemoveQuery));
        continueAfterAction(false);
        return;
    }
    PatchEntryExecutor::onActionFailed();
}

// Reads targetDirectory(), so that must be set first.
qint64 UpdateEntryExecutor::requiredDiskSpace(const PatchingManifest& manifest) const
{
    const QString root = FileUtils::resolvedPath(targetDirectory().absolutePath());
    qint64 existing = 0;
    for (const PatchEntry& entry : manifest.entries) {
        if (entry.operation != PatchEntry::CreateFile && entry.operation != PatchEntry::Update)
            continue;
        const QString path = ConfinedPath::resolveBelow(root, entry.filename);
        if (path.isEmpty() || !FileUtils::fileExists(path))
            continue;
        // A file whose size cannot be read counts as zero, which only raises the estimate.
        try {
            existing += FileUtils::fileSize(path);
        } catch (const Exception&) {
        }
    }
    const qint64 total = manifest.totalSize();
    // With a total of 100 bytes, 30 existing give 70 and 130 existing give 0, not -30; the qMax
    // keeps the upper bound from falling below the lower.
    return qBound(qint64(0), total - existing, qMax(total, qint64(0)));
}

}

#include "moc_UpdateEntryExecutor.cpp"
