#pragma once

// The modules the patching workers reach, in the module registry: the real platform module (with the real network
// and settings modules) against a loopback platform server, the real file-system module with a volume whose free
// space a test may set, the per-game settings in memory, and the launcher-service and installation modules as
// tests set them. One game of the catalogue, "zq" on the branch "live", with an installation folder of its own.
// Everything goes with the fixture.

#include "client/modules/foundation/fileSystem/FileSystemModule.h"
#include "client/modules/games/gameManager/Game.h"
#include "client/modules/games/gameSetting/GameStateSetting.h"
#include "client/modules/online/platform/PlatformModule.h"
#include "client/modules/patching/PatchEntry.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/utils/HashGenerator.h"
#include "tests/client/modules/patching/ManifestJson.h"
#include "tests/common/MemoryGameSettingModule.h"
#include "tests/common/TestClientServiceModule.h"
#include "tests/common/TestGameInstallationModule.h"
#include "tests/common/TestPlatformEnvironment.h"
#include "tests/common/TestPlatformServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <memory>
#include <optional>

// The file-system module on a volume with the free bytes a test sets; the real volume otherwise.
class SizedFileSystemModule : public Modules::FileSystem::FileSystemModule
{
public:
    using FileSystemModule::FileSystemModule;

    bool getAvailableSpace(const QDir& directory, qint64 neededBytes) override
    {
        askedFor << neededBytes;
        if (!available)
            return FileSystemModule::getAvailableSpace(directory, neededBytes);
        return *available - requiredSpaceMargin > neededBytes;
    }

    std::optional<qint64> available;
    QList<qint64> askedFor;
};

// An environment of the platform server whose patches lie elsewhere (on nginx).
class PatchesElsewhere : public TestEnvironmentSwitchFile
{
public:
    PatchesElsewhere(const QUrl& origin, const QUrl& patches)
        : TestEnvironmentSwitchFile(origin)
        , m_patches(patches)
    {
    }
    QUrl getPatchBaseUrl() const override { return m_patches; }

private:
    QUrl m_patches;
};

class WorkerFixture
{
public:
    static inline const QString gameId = QStringLiteral("5b7c1e2a-3d4f-4a6b-8c9d-0e1f2a3b4c5d");
    static inline const QString internalName = QStringLiteral("zq");
    static inline const QString branch = QStringLiteral("live");

    // With a real launcher-service module, the stand-in forwards to it.
    explicit WorkerFixture(IClientServiceModule* realService = nullptr)
    {
        ok = server.listen() && folder.isValid();
        platformModules = std::make_unique<TestPlatformModules>(server.origin());
        QObject* registry = ModuleRegistry::instance().data();
        platform = new PlatformModule(registry);
        settings = new MemoryGameSettingModule(registry);
        fileSystem = new SizedFileSystemModule(registry);
        clientService
            = realService ? new TestClientServiceModule(realService, registry) : new TestClientServiceModule(registry);
        installation = new TestGameInstallationModule(registry);
        game = std::make_unique<Game>();
        game->setPlatformGameId(gameId);
        game->setProductConfiguration({ { QStringLiteral("game_internal_name"), internalName } });
        game->setBranch(branch);
        game->setInstallationDirectory(QDir(installationFolder()));
    }

    ~WorkerFixture()
    {
        game.reset();
        delete installation;
        delete clientService;
        delete fileSystem;
        delete settings;
        delete platform;
    }

    WorkerFixture(const WorkerFixture&) = delete;
    WorkerFixture& operator=(const WorkerFixture&) = delete;

    // Where the game's files go; it exists, empty.
    QString installationFolder() const { return folder.path(); }

    void setPatchBaseUrl(const QUrl& patches)
    {
        platformModules->switchFile->setEnvironment(
            QSharedPointer<const PatchesElsewhere>::create(server.origin(), patches));
    }

    // Records the game as installed (GameState) in the folder (its uninstall entry), at that build.
    void recordInstalled(int buildId, const QString& location = QString())
    {
        settings->values.insert({ gameId, GameStateSetting::key }, int(GameStateSetting::Installed));
        settings->locations.insert(gameId, location.isNull() ? installationFolder() : location);
        game->setInstalledBuildId(buildId);
    }

    void setGameState(int state) { settings->values.insert({ gameId, GameStateSetting::key }, state); }

    static QJsonObject manifest(
        int buildId, const QJsonArray& entries, const QString& buildKey = QStringLiteral("build"))
    {
        return ManifestJson::manifest(buildId, entries, buildKey);
    }
    static QJsonObject fileEntry(const QString& file, const QByteArray& content, const QString& path)
    {
        return ManifestJson::fileEntry(file, content, path);
    }

    void serveLatest(const QJsonObject& content)
    {
        server.setContent(TestPlatformServer::Resource::LatestInstallationManifest, { internalName, branch }, content);
    }
    void serveInstallation(int buildId, const QJsonObject& content)
    {
        server.setContent(TestPlatformServer::Resource::InstallationManifest,
            { internalName, branch, QString::number(buildId) },
            content);
    }
    void serveUpdate(int fromBuildId, const QJsonObject& content)
    {
        server.setContent(TestPlatformServer::Resource::UpdateManifest,
            { internalName, branch, QString::number(fromBuildId) },
            content);
    }
    // Starts the worker and waits for its end; the reason it failed for, None when it completed.
    static FailureReason::Reason finish(
        Modules::Patching::PatchEntryExecutor& worker, const std::function<void()>& start, int timeoutMs = 60000)
    {
        QSignalSpy completed(&worker, &ActionExecutor::completed);
        QSignalSpy failed(&worker, &ActionExecutor::failed);
        start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(completed.size() + failed.size() > 0, timeoutMs); }();
        if (completed.size() == 1 && failed.isEmpty())
            return FailureReason::None;
        return failed.size() == 1 && completed.isEmpty() ? worker.failureReason() : FailureReason::Unknown;
    }

    // The file's content; empty when it cannot be read.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Serves a file below the platform server's patch base.
    void servePatch(const QString& path, const QByteArray& content)
    {
        server.http().setResponse("/patch/" + path.toUtf8(), TestHttpServer::Response::file(content));
    }
    int patchRequests()
    {
        int count = 0;
        for (const TestHttpServer::Request& request : server.http().requests()) {
            if (request.path().startsWith("/patch/"))
                ++count;
        }
        return count;
    }

    // The requests for manifests of any kind.
    int manifestRequests()
    {
        const QByteArray below = QByteArrayLiteral("/api/v1/patching/download/");
        int count = 0;
        for (const TestHttpServer::Request& request : server.http().requests()) {
            if (request.path().startsWith(below))
                ++count;
        }
        return count;
    }

    bool ok = false;
    TestPlatformServer server;
    QTemporaryDir folder;
    std::unique_ptr<TestPlatformModules> platformModules;
    PlatformModule* platform = nullptr;
    MemoryGameSettingModule* settings = nullptr;
    SizedFileSystemModule* fileSystem = nullptr;
    TestClientServiceModule* clientService = nullptr;
    TestGameInstallationModule* installation = nullptr;
    std::unique_ptr<Game> game;
};
