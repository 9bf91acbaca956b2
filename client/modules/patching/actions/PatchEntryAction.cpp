/*
 * Holds the entry and base folder that a patch action works on, and derives two answers from them:
 * the path the entry changes and the free space of its volume. Both are worked out afresh on every
 * call, so a base folder or entry set later counts at once.
 */
#include "client/modules/patching/actions/PatchEntryAction.h"

#include "client/modules/patching/actions/ConfinedPath.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace Modules::Patching {

PatchEntryAction::PatchEntryAction(QObject* parent)
    : Action(parent)
{
}

QDir PatchEntryAction::baseDirectory() const
{
    return m_baseDirectory;
}

void PatchEntryAction::setBaseDirectory(const QDir& baseDirectory)
{
    m_baseDirectory = baseDirectory;
}

PatchEntry PatchEntryAction::patchEntry() const
{
    return m_patchEntry;
}

void PatchEntryAction::setPatchEntry(const PatchEntry& entry)
{
    m_patchEntry = entry;
}

QString PatchEntryAction::changedPath() const
{
    const QString base = QDir::cleanPath(m_baseDirectory.absolutePath());
    if (m_patchEntry.filename.isEmpty())
        return base;
    // An empty list means the name was refused, so the caller gets an empty path and not the base
    // folder.
    const QStringList components = ConfinedPath::components(m_patchEntry.filename);
    if (components.isEmpty())
        return QString();
    // A base of "/" already ends in the separator: "/" with "d\x.bin" gives "/d/x.bin", not
    // "//d/x.bin".
    return base == QLatin1String("/") ? base + components.join(QLatin1Char('/'))
                                      : base + QLatin1Char('/') + components.join(QLatin1Char('/'));
}

Action::DiskSpace PatchEntryAction::freeDiskSpace() const
{
    // The folders of the entry may not exist yet; the nearest one that does lies on the same volume.
    QString folder = QDir::cleanPath(m_baseDirectory.absolutePath());
    struct statvfs volume = {};
    // Any failure of statvfs moves one folder up. The root is its own parent, which ends the loop
    // with an empty result.
    while (::statvfs(QFile::encodeName(folder).constData(), &volume) != 0) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return {};
        folder = parent;
    }
    // f_bavail leaves out blocks reserved for root; 1000 blocks of 4096 bytes give 4096000. The
    // unit is at least 1.
    return { qint64(volume.f_bavail) * qint64(volume.f_frsize), qMax<qint64>(1, qint64(volume.f_frsize)) };
}

FailureReason::Reason PatchEntryAction::failureReason() const
{
    return m_failureReason;
}

void PatchEntryAction::setFailureReason(FailureReason::Reason reason)
{
    m_failureReason = reason;
}

}

#include "moc_PatchEntryAction.cpp"
