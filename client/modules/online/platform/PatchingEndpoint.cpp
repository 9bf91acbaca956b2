/*
 * Turns a game's names, branch and build numbers into GET requests and the JSON replies into a
 * configuration, a build number or a manifest. The fetches share one path: send checks the branch
 * and starts the request, readReply parses the body, contentNotFound rewords missing content for
 * the game, and LumetRequest::handleErrorResponse comes last. The manifest fetches put
 * reportFailure between those last two, so telemetry hears of a failure after the rewording but
 * before network errors become exceptions. The raw game pointer is used during the call; handlers
 * that run later hold copies or a QPointer.
 */
#include "client/modules/online/platform/PatchingEndpoint.h"

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/online/platform/EventEmitter.h"
#include "client/modules/online/platform/LumetRequest.h"
#include "client/modules/online/platform/PlatformException.h"
#include "client/modules/patching/PatchingManifest.h"
#include "shared/exceptions/Parameter.h"
#include "shared/json/JsonUtils.h"
#include "shared/logging/Logging.h"

#include <QPointer>
#include <QSysInfo>

using QtPromise::NetworkDeferred;
using QtPromise::Promise;

const QString PatchingEndpoint::branchTokenItem = QStringLiteral("branchToken");

namespace {

const QString localeItem = QStringLiteral("locale");
const QString architectureItem = QStringLiteral("architecture");
const QString localePattern = QStringLiteral("ll");
const QString latestKey = QStringLiteral("latest");
const QString latestSegment = QStringLiteral("latest");
const QString installSegment = QStringLiteral("install");
const QString patchSegment = QStringLiteral("patch");
const QString branchParameter = QStringLiteral("branch");
const QString tokenMask = QStringLiteral("***");
constexpr int buildIdAttempts = 3;
constexpr int manifestAttempts = 3;

// Runs a reply reader; an exception it raises becomes the rejection.
template <typename Reader> Promise::Ptr readReply(const QVariant& replyData, Reader read)
{
    // Parsing and reading both happen inside the try, so an Exception from either becomes a
    // rejection and takes the same failure path as a failed request.
    try {
        return Promise::createResolved(
            read(JsonUtils::parseJsonObject(replyData.value<NetworkDeferred::ReplyData>().data)));
    } catch (const Exception& error) {
        return Promise::createRejected(error.toVariant());
    }
}

Promise::Ptr contentNotFound(const Promise::Ptr& promise, const QString& text)
{
    // The text is captured by value because the handler runs after the calling method has
    // returned. Chained behind the reader, it also sees the reader's own rejections, which it
    // passes on.
    return promise->fail(
        [text](const QVariant& error) { return LumetRequest::handleContentNotFoundResponse(error, text); });
}

// Tells telemetry, then passes the failure on as it came. The game may be gone by the time a failure arrives;
// games are expected to outlive their requests, and one that did not is not reported.
template <typename Report> Promise::Ptr reportFailure(const Promise::Ptr& promise, const IGame* game, Report report)
{
    // The QPointer turns null when the game is destroyed, so the handler finds that out instead of
    // following a dangling pointer. The report is copied into the handler for the same late call.
    return promise->fail([game = QPointer<const IGame>(game), report](const QVariant& error) {
        LOG_USE_LOGGER("PatchingEndpoint");
        if (!game) {
            LOG_WARN("A manifest fetch failed after its game went away; not reported.");
        } else {
            // A report that raises an Exception must not take the place of the failure being
            // reported, so it is logged here and the original error still goes on.
            try {
                report(game.data());
            } catch (const Exception& reportError) {
                LOG_ERROR("Could not report the failed manifest fetch: %1", reportError.message());
            }
        }
        // Rejecting again with the same value keeps the chain failed, so that the next handler
        // sees the original error.
        return Promise::createRejected(error);
    });
}

}

PatchingEndpoint::PatchingEndpoint(QObject* parent)
    : QObject(parent)
    , m_eventEmitter(new Platform::EventEmitter(this))
{
}

QtPromise::Promise::Ptr PatchingEndpoint::fetchGameConfig(const IGame* game)
{
    // The branch is passed twice: as a path segment and as the value send checks. With one
    // attempt, a failed configuration request is not repeated, unlike the build and manifest
    // requests.
    const Promise::Ptr reply = send(EnvironmentSwitchFile::GameConfig,
        { game->internalGameName(), game->branch() },
        game->branch(),
        QUrlQuery(),
        1,
        "fetchGameConfig URL: %1");
    const Promise::Ptr configuration = reply->then([](const QVariant& replyData) {
        return readReply(replyData,
            [](const QJsonObject& object) { return QVariant::fromValue(GameConfiguration::fromJson(object)); });
    });
    // The order matters: handleErrorResponse turns any network error left over into a general
    // exception, so missing content has to be picked out before it.
    return contentNotFound(
        configuration, QStringLiteral("Could not find GameConfiguration for game %1.").arg(game->idString()))
        ->fail(&LumetRequest::handleErrorResponse);
}

QtPromise::Promise::Ptr PatchingEndpoint::fetchLatestBuildId(const IGame* game)
{
    QUrlQuery query;
    query.addQueryItem(branchTokenItem, game->branchToken());
    const Promise::Ptr reply = send(EnvironmentSwitchFile::PatchingDownload,
        { game->internalGameName(), game->branch() },
        game->branch(),
        query,
        buildIdAttempts,
        "fetchLatestBuildId URL: %1");
    const Promise::Ptr buildId = reply->then([](const QVariant& replyData) {
        // {"latest": 42} gives 42, while {"latest": "42"} and {"latest": 4.5} give 0, the fallback
        // of toInt. Such a reply resolves instead of rejecting, and a 0 passed on to
        // fetchInstallationManifest would ask for the latest build.
        return readReply(
            replyData, [](const QJsonObject& object) { return QVariant(object.value(latestKey).toInt(0)); });
    });
    return contentNotFound(
        buildId, QStringLiteral("Could not find build number for game %1.").arg(game->platformGameId()))
        ->fail(&LumetRequest::handleErrorResponse);
}

QtPromise::Promise::Ptr PatchingEndpoint::fetchInstallationManifest(
    const IGame* game, int buildId, const QString& branch)
{
    const QString requestedBranch = branch.isEmpty() ? game->branch() : branch;
    // Build 0 gives latest/name/branch, with no number at the end; build 57 gives
    // install/name/branch/57.
    const QStringList segments = buildId == 0
        ? QStringList { latestSegment, game->internalGameName(), requestedBranch }
        : QStringList { installSegment, game->internalGameName(), requestedBranch, QString::number(buildId) };
    // Built once and kept, so that the failure report below describes the same query that was
    // sent.
    const QUrlQuery query = manifestQuery(game);
    const Promise::Ptr reply = send(EnvironmentSwitchFile::PatchingDownload,
        segments,
        requestedBranch,
        query,
        manifestAttempts,
        "fetchInstallationManifest URL: %1");
    const Promise::Ptr manifest = reply->then([](const QVariant& replyData) {
        return readReply(replyData, [](const QJsonObject& object) {
            return QVariant::fromValue(PatchingManifest::fromInstallationManifestJson(object));
        });
    });
    const Promise::Ptr mapped = contentNotFound(
        manifest, QStringLiteral("Could not find installation manifest for game %1.").arg(game->platformGameId()));
    // If the emitter has been destroyed along with this endpoint when a failure arrives, the
    // pointer is null and the report is skipped.
    const QPointer<Platform::EventEmitter> emitter(m_eventEmitter);
    // The build is reported as it was asked for, so a failed request for the latest one is
    // reported with 0.
    return reportFailure(mapped, game, [emitter, buildId, query](const IGame* failedGame) {
        if (emitter)
            emitter->sendInstallationManifestFetchingError(failedGame, buildId, query);
    })->fail(&LumetRequest::handleErrorResponse);
}

QtPromise::Promise::Ptr PatchingEndpoint::fetchInstallationManifest(const IGame* game)
{
    return fetchInstallationManifest(game, 0, QString());
}

QtPromise::Promise::Ptr PatchingEndpoint::fetchUpdateManifest(const IGame* game)
{
    // With an update under way from build 40 and buildId at 42, the patch starts from 40; when
    // updatingFromBuildId is 0, it starts from 42.
    const int fromBuild = game->updatingFromBuildId() != 0 ? game->updatingFromBuildId() : game->buildId();
    const QUrlQuery query = manifestQuery(game);
    const Promise::Ptr reply = send(EnvironmentSwitchFile::PatchingDownload,
        { patchSegment, game->internalGameName(), game->branch(), QString::number(fromBuild) },
        game->branch(),
        query,
        manifestAttempts,
        "fetchUpdateManifest URL: %1");
    const Promise::Ptr manifest = reply->then([](const QVariant& replyData) {
        return readReply(replyData, [](const QJsonObject& object) {
            return QVariant::fromValue(PatchingManifest::fromUpdateManifestJson(object));
        });
    });
    // The two-argument arg fills both places in one pass, so a "%2" inside the id would not be
    // replaced by the branch.
    const Promise::Ptr mapped = contentNotFound(manifest,
        QStringLiteral("Could not find update manifest for game %1 with branch %2.")
            .arg(game->platformGameId(), game->branch()));
    const QPointer<Platform::EventEmitter> emitter(m_eventEmitter);
    // The number reported is the build the patch starts from, not the one it leads to.
    return reportFailure(mapped, game, [emitter, fromBuild, query](const IGame* failedGame) {
        if (emitter)
            emitter->sendUpdateManifestFetchingError(failedGame, fromBuild, query);
    })->fail(&LumetRequest::handleErrorResponse);
}

QUrlQuery PatchingEndpoint::manifestQuery(const IGame* game)
{
    QUrlQuery query;
    query.addQueryItem(localeItem, game->displayLocaleValue().format(localePattern));
    query.addQueryItem(architectureItem, getArchitecture());
    query.addQueryItem(branchTokenItem, game->branchToken());
    return query;
}

QString PatchingEndpoint::getArchitecture()
{
    // The test looks at the end of the name: "x86_64" and "arm64" both give "x64", "i386" gives
    // "x86".
    return QSysInfo::currentCpuArchitecture().endsWith(QLatin1String("64")) ? QStringLiteral("x64")
                                                                            : QStringLiteral("x86");
}

QString PatchingEndpoint::urlForLog(const QUrl& url)
{
    // Unlike LumetRequest::urlForLog, this keeps the query readable: locale=de&branchToken=abc is
    // shown as locale=de&branchToken=***. The loop changes the items in place, so a token that
    // occurs more than once is masked each time. The result is for reading, not for sending.
    QUrlQuery query(url);
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    for (auto& [key, value] : items) {
        if (key == branchTokenItem)
            value = tokenMask;
    }
    query.setQueryItems(items);
    QUrl shown = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    shown.setQuery(query);
    return shown.toDisplayString();
}

QtPromise::Promise::Ptr PatchingEndpoint::send(EnvironmentSwitchFile::Endpoint kind,
    const QStringList& segments,
    const QString& branch,
    const QUrlQuery& query,
    int attempts,
    const char* logText)
{
    // The check comes before the request is created. A LumetRequest deletes itself when its
    // exchange is over, so one that was created and never sent would stay until this endpoint is
    // destroyed.
    if (!isValidBranchName(branch)) {
        // Not written out: a branch that is no branch name may carry anything.
        LOG_ERROR("Refusing to ask the platform for a branch that is no branch name.");
        return Promise::createRejected(Exceptions::Parameter::Invalid(
            QStringLiteral("The branch is no branch name."), this, ZK_SITE, branchParameter, branch)
                                           .toVariant());
    }
    auto* request = new LumetRequest(this);
    request->setEndpointPath(kind, segments, query);
    request->setMaxAttempts(attempts);
    // The URL has to be read for the log before get, since the request must not be touched after
    // that call.
    LOG_DEBUG(logText, urlForLog(request->url()));
    return request->get();
}

#include "moc_PatchingEndpoint.cpp"
