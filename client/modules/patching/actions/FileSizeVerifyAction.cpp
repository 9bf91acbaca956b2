/*
 * Compares the size of an entry's file with the size the entry lists, and writes nothing. One
 * function builds the check as a closure over a copy of the entry; the action uses it for plain
 * paths and for paths through links, and jobFor() packs it into a job that runs without the
 * action.
 */
#include "client/modules/patching/actions/FileSizeVerifyAction.h"

#include "shared/exceptions/Exception.h"
#include "shared/utils/FileUtils.h"

namespace Modules::Patching {

FileSizeVerifyAction::FileSizeVerifyAction(QObject* parent)
    : FileWorkAction(parent)
{
}

FileWorkAction::Job FileSizeVerifyAction::jobFor(const PatchEntry& entry, const QString& root)
{
    const Work check = sizeCheck(entry);
    // The same check is passed for links, so a linked file is measured rather than refused.
    return Job { root, entry.filename, check, false, check };
}

FileWorkAction::Work FileSizeVerifyAction::work() const
{
    return sizeCheck(patchEntry());
}

FileWorkAction::Work FileSizeVerifyAction::sizeCheck(const PatchEntry& entry)
{
    return [entry](const QString& path) {
        try {
            const qint64 actual = FileUtils::fileSize(path);
            // A configuration of 120 bytes passes here against a listed 100; a missing one gets no
            // such pass.
            if (entry.isUserConfig && FileUtils::fileExists(path))
                return Outcome { true,
                    Logging::Info,
                    QStringLiteral("Skipping entry %1 - already exists and is 'UserConfig'").arg(path) };
            if (actual == entry.size)
                return Outcome { true, Logging::Info, QString() };
            return Outcome { false,
                Logging::Warn,
                QStringLiteral("Actual file size %1 does not match expected size %2 of file %3.")
                    .arg(actual)
                    .arg(entry.size)
                    .arg(path) };
        } catch (...) {
            return Outcome { false, Logging::Error, QStringLiteral("Error accessing file %1.").arg(path) };
        }
    };
}

FileWorkAction::Work FileSizeVerifyAction::workThroughLinks() const
{
    // It only reads the size.
    return work();
}

bool FileSizeVerifyAction::readsOnly() const
{
    return true;
}

}

#include "moc_FileSizeVerifyAction.cpp"
