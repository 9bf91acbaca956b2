#pragma once

#include "shared/logging/ObjectLogContext.h"
#include "shared/promise/Promise.h"
#include "shared/switchFile/environment/EnvironmentSwitchFile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

class IGame;

namespace Platform {
class EventEmitter;
}

// Reads a game's configuration and its builds from the platform's game-configuration and patching services:
// the latest build number, the installation manifest of a build and the update manifest from the installed
// build. Each operation sends one GET and answers with a promise whose rejection carries the failure as
// LumetRequest's handlers make it.
//
// The game's internal name, its branch and the branch token come from product data, settings and the page.
// They travel as percent-encoded path segments and query items below the endpoint; a branch that is no branch
// name is refused without a request. The branch token is a secret: it is never written to the log.
class PatchingEndpoint : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit PatchingEndpoint(QObject* parent);

    // Resolves with the game's GameConfiguration (the default one when the reply lacks its folder or start
    // options).
    QtPromise::Promise::Ptr fetchGameConfig(const IGame* game);
    // Resolves with the reply's "latest" as an int, 0 when it is missing or no whole number.
    QtPromise::Promise::Ptr fetchLatestBuildId(const IGame* game);
    // Resolve with a PatchingManifest. Every failure, whatever its cause, is also reported to telemetry once,
    // before the caller sees it.
    // The manifest of the build (0: the latest) on the branch (empty: the game's). The branch token sent is
    // always the one of the game's selected branch.
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game, int buildId, const QString& branch);
    QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game);
    // The update from the build an update under way started from, else from the installed build.
    QtPromise::Promise::Ptr fetchUpdateManifest(const IGame* game);

    // The query item of a manifest's address that carries the game's branch token, a secret that logs never show.
    static const QString branchTokenItem;

    // "x64" on a 64-bit processor, also for a 32-bit client, else "x86".
    static QString getArchitecture();
    // The URL as the log shows it: the value of "branchToken" masked.
    static QString urlForLog(const QUrl& url);

private:
    // A GET of the segments below the endpoint, or a rejection when the branch is no branch name.
    QtPromise::Promise::Ptr send(EnvironmentSwitchFile::Endpoint kind,
        const QStringList& segments,
        const QString& branch,
        const QUrlQuery& query,
        int attempts,
        const char* logText);
    // "locale", "architecture" and "branchToken" of a manifest request.
    static QUrlQuery manifestQuery(const IGame* game);

    Platform::EventEmitter* m_eventEmitter = nullptr;
};
