#pragma once

#include "shared/module/Module.h"
#include "shared/promise/Promise.h"

#include <QString>
#include <QVariant>

class GameSession;
class IGame;

// The client's access to the platform API: the one object through which the rest of the client asks the
// platform for anything. Every operation answers with a promise; rejections carry the values that
// LumetRequest's handlers make (a QSharedPointer<Exception> for network failures, an exception of the
// Exceptions::Platform family in its own type for missing or refused content, Exceptions::Parsing for replies
// that are no JSON object).
class IPlatformModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

    // An authorisation code for the session's game account: resolves with the code (a text) or rejects with
    // the failure. Throws Exceptions::GameSession::Invalid at once when the session has no game account, and
    // Exceptions::GameSession::GameNotFound when it has no game.
    virtual QtPromise::Promise::Ptr fetchGameAuthorization(GameSession* session) = 0;
    // The game's "product.json" as a QVariantMap.
    virtual QtPromise::Promise::Ptr fetchProductData(const IGame* game) = 0;
    // The game's GameConfiguration.
    virtual QtPromise::Promise::Ptr fetchGameConfig(const IGame* game) = 0;
    // The latest build id (int) of the game's branch.
    virtual QtPromise::Promise::Ptr fetchLatestBuildId(const IGame* game) = 0;
    // The installation manifest of the latest build of the game's branch.
    virtual QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game) = 0;
    // The installation manifest of that build (0: the latest) and branch (empty: the game's).
    virtual QtPromise::Promise::Ptr fetchInstallationManifest(const IGame* game, int buildId, const QString& branch)
        = 0;
    // The manifest of the update from the installed build (or the one an update under way started from).
    virtual QtPromise::Promise::Ptr fetchUpdateManifest(const IGame* game) = 0;
    // The environment's list of redistributable installers.
    virtual QtPromise::Promise::Ptr fetchRedistributablesList() = 0;
    // Whether a rejection value holds an Exceptions::Platform::MissingBranch.
    virtual bool isMissingBranchError(const QVariant& error) = 0;
    // A HEAD request for the game's "product.json": resolves when the file answers.
    virtual QtPromise::Promise::Ptr isGameProductDataUrlAccessible(const QString& platformGameId) = 0;
};
