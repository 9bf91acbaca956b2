#include "client/modules/patching/actions/PatchEntryAction.h"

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

}
