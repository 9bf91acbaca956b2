#include "client/modules/patching/workers/Verifier.h"

#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameStateMachine.h"
#include "client/modules/online/platform/IPlatformModule.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/workers/WorkerEnvironment.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/promise/PromiseSitter.h"

#include <memory>

namespace Modules::Patching {

Verifier::Verifier(QObject* parent)
    : PatchEntryExecutor(parent)
{
    setParallelActions(checksAtOnce);
}

Verifier::~Verifier() = default;

void Verifier::start()
{
    const QString location = WorkerEnvironment::installedGameLocation(game());
    if (location.isEmpty()) {
        failWith(FailureReason::GameNotFound);
        return;
    }
    setTargetDirectory(QDir(location));
    const QtPromise::Promise::Ptr chain
        = ModuleRegistry::instance()
              ->getModule<IPlatformModule>()
              ->fetchInstallationManifest(game(), targetBuildId(), QString())
              ->then([this](const QVariant& manifest) { return applyManifest(manifest); })
              ->fail([this](const QVariant& error) { onManifestFailed(error); });
    QtPromise::PromiseSitter::instance()->add(chain, { this, game() });
}

QStringList Verifier::failedFiles() const
{
    QStringList files;
    for (const PatchEntry& entry : failedEntries())
        files << entry.filename;
    return files;
}

void Verifier::resume()
{
    resumeOnceEntriesAreSet(m_manifestApplied);
}

QtPromise::Promise::Ptr Verifier::applyManifest(const QVariant& value)
{
    return applyManifestStep(
        [this, value] {
            const PatchingManifest manifest = value.value<PatchingManifest>();
            // Whoever completes the verification records the build: sizes alone do not make files a build's.
            if (targetBuildId() == 0)
                setTargetBuildId(manifest.buildId);
            markAllForSizeCheck(manifest.entries);
        },
        &m_manifestApplied);
}

void Verifier::markAllForSizeCheck(QList<PatchEntry> entries)
{
    // Only files have a size to compare; a folder entry would fail its check whatever is on disk.
    QList<PatchEntry> files;
    for (PatchEntry& entry : entries) {
        if (entry.isDirectory || entry.operation == PatchEntry::CreateDirectory
            || entry.operation == PatchEntry::Remove)
            continue;
        entry.operation = PatchEntry::VerifySize;
        files << entry;
    }
    setEntries(files);
}

void Verifier::onManifestFailed(const QVariant& error)
{
    if (ModuleRegistry::instance()->getModule<IPlatformModule>()->isMissingBranchError(error)) {
        emit game()->gameStateMachine()->detectedAsBranchMissing();
    } else {
        const std::unique_ptr<Exception> exception(PlatformExceptions::fromRejection(error));
        if (exception && exception->inherits(Exceptions::Platform::InvalidBuildId::staticMetaObject))
            LOG_WARN("%1", exception->message());
    }
    failWith(FailureReason::ManifestFetchingFailed);
}

}

#include "moc_Verifier.cpp"
