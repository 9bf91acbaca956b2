/*
 * Turns a build's entries into plain name lists, stores them as compact JSON through the game
 * setting module and reads them back. A game has two stores: the list of its recorded build, and
 * the list of what an unfinished repair or update was bringing. Both are written through
 * serialized() and read through parsed(), and paths are compared by pathKey(). An update's list is
 * worked out from the stored list of the build it starts from, so recordUpdateTarget() and
 * recordUpdate() need that list still in place when they run.
 */
#include "client/modules/patching/workers/InstalledFileList.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/games/gameSetting/IGameSettingModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

#include <QJsonDocument>
#include <QSet>

namespace Modules::Patching::InstalledFileList {

namespace {

IGameSettingModule* settings()
{
    return ModuleRegistry::instance()->getModule<IGameSettingModule>();
}

bool isBuildContent(const PatchEntry& entry)
{
    // Other operations, Remove among them, say what happens to a file rather than what a build
    // contains.
    return entry.operation == PatchEntry::CreateFile || entry.operation == PatchEntry::CreateDirectory;
}

// Two spellings of one path are one name.
QString pathKey(const QString& name)
{
    return ConfinedPath::components(name).join(QLatin1Char('/'));
}

QByteArray serialized(int buildId, const QList<PatchEntry>& entries)
{
    // Names and flags alone: removing files needs no more, and an update's sizes and checksums are its deltas'.
    PatchingManifest list;
    list.buildId = buildId;
    for (const PatchEntry& entry : entries) {
        PatchEntry named;
        named.filename = entry.filename;
        named.operation = entry.operation;
        named.isDirectory = entry.isDirectory;
        named.isUserConfig = entry.isUserConfig;
        list.entries << named;
    }
    return QJsonDocument(list.toInstallationManifestJson()).toJson(QJsonDocument::Compact);
}

void store(const IGame* game, int buildId, const QList<PatchEntry>& entries)
{
    settings()->saveInstalledFiles(game, serialized(buildId, entries));
}

// Empty, damaged or non-object data and an invalid build id read as no list; an exception of
// another type goes on to the caller.
std::optional<PatchingManifest> parsed(const QByteArray& stored)
{
    if (stored.isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    if (!document.isObject())
        return std::nullopt;
    try {
        return PatchingManifest::fromInstallationManifestJson(document.object());
    } catch (const Exceptions::Platform::InvalidBuildId&) {
    }
    return std::nullopt;
}

QList<PatchEntry> buildContent(const QList<PatchEntry>& entries)
{
    QList<PatchEntry> content;
    for (const PatchEntry& entry : entries) {
        if (isBuildContent(entry))
            content << entry;
    }
    return content;
}

}

void record(const IGame* game, const PatchingManifest& build)
{
    store(game, build.buildId, buildContent(build.entries));
}

namespace {

// The list of fromBuild with what the update removes taken out and what it adds put in; the update's own files
// alone without a list of fromBuild.
QList<PatchEntry> updatedEntries(const std::optional<PatchingManifest>& before, const PatchingManifest& update)
{
    // Removals are gathered first, so their place in the update does not matter: with a, b, c
    // before and an update that removes b, changes c and creates d, the result is a, c, d. A path
    // both removed and created loses its old place and comes back among the new ones.
    QSet<QString> removed;
    for (const PatchEntry& entry : update.entries) {
        if (entry.operation == PatchEntry::Remove)
            removed.insert(pathKey(entry.filename));
    }
    QList<PatchEntry> entries;
    QSet<QString> listed;
    if (before) {
        for (const PatchEntry& entry : before->entries) {
            const QString key = pathKey(entry.filename);
            if (!removed.contains(key) && !listed.contains(key)) {
                entries << entry;
                listed.insert(key);
            }
        }
    }
    // A changed file keeps its place; a new one comes after the folder the update made for it.
    for (PatchEntry entry : update.entries) {
        const QString key = pathKey(entry.filename);
        if (entry.operation == PatchEntry::Remove || listed.contains(key))
            continue;
        // The file is new to the list whatever the update did to it, so this copy of the entry
        // becomes a creation; buildContent() and united() would drop it otherwise.
        if (entry.operation != PatchEntry::CreateDirectory)
            entry.operation = PatchEntry::CreateFile;
        entries << entry;
        listed.insert(key);
    }
    return entries;
}

}

void recordUpdate(const IGame* game, int fromBuild, const PatchingManifest& update)
{
    // Read before store() below, which overwrites the same slot.
    const std::optional<PatchingManifest> before = load(game, fromBuild);
    if (!before) {
        LOG_USE_LOGGER("InstalledFileList");
        LOG_INFO("No file list of build %1 of %2 is kept; none is kept of build %3",
            fromBuild,
            game->logIdentifier(),
            update.buildId);
        settings()->removeInstalledFiles(game);
        return;
    }
    store(game, update.buildId, updatedEntries(before, update));
}

std::optional<PatchingManifest> load(const IGame* game, int buildId)
{
    if (buildId == 0)
        return std::nullopt;
    std::optional<PatchingManifest> list = parsed(settings()->loadInstalledFiles(game));
    if (list && list->buildId == buildId)
        return list;
    return std::nullopt;
}

void recordRepairTarget(const IGame* game, const PatchingManifest& target)
{
    // The new target's spelling wins over the earlier one's. The earlier entries go in under the
    // new target's build id, which is no obstacle, as loadRepairTarget() does not compare ids.
    QList<PatchEntry> entries = buildContent(target.entries);
    if (const std::optional<PatchingManifest> earlier = loadRepairTarget(game))
        entries = united(entries, earlier->entries);
    // Stored before the flag is written: a client that ends between the two leaves a list without
    // a mark, rather than a mark without its list.
    settings()->saveRepairTargetFiles(game, serialized(target.buildId, entries));
    // From here until the repair completes the files may be half mended: a client that ends before (killed, or
    // the repair failed or was aborted) finds the mark at its next start and repairs again, by content.
    const int state = GameStateSetting::read(game);
    // One write sets RepairPending and clears RepairHeld, and leaves the other bits alone. A game
    // that is not installed keeps its state.
    if (GameStateSetting::hasFlag(state, GameStateSetting::InstalledMask))
        GameStateSetting::write(game, (state | GameStateSetting::RepairPending) & ~GameStateSetting::RepairHeld);
}

void recordUpdateTarget(const IGame* game, int fromBuild, const PatchingManifest& update)
{
    PatchingManifest target;
    target.buildId = update.buildId;
    target.entries = updatedEntries(load(game, fromBuild), update);
    recordRepairTarget(game, target);
}

std::optional<PatchingManifest> loadRepairTarget(const IGame* game)
{
    return parsed(settings()->loadRepairTargetFiles(game));
}

void forgetRepairTarget(const IGame* game)
{
    // parsed() takes empty data for no list, so this is enough to forget it.
    settings()->saveRepairTargetFiles(game, QByteArray());
}

QList<PatchEntry> united(const QList<PatchEntry>& first, const QList<PatchEntry>& second)
{
    QList<PatchEntry> entries;
    QSet<QString> listed;
    // Pointers spare a copy of both lists. With a, b in the first and b, c in the second the
    // result is a, b, c, where b is the first list's entry.
    for (const QList<PatchEntry>* list : { &first, &second }) {
        for (const PatchEntry& entry : *list) {
            const QString key = pathKey(entry.filename);
            if (isBuildContent(entry) && !listed.contains(key)) {
                entries << entry;
                listed.insert(key);
            }
        }
    }
    return entries;
}

}
