#pragma once

#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/PatchEntryAction.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QUrl>

#include <functional>

class Download;
class PendingFile;
class NetworkManager;
class QIODevice;

namespace Modules::Patching {

class FetchLane;
class LaneFetch;

// The base of the patch actions that fetch over HTTP. It owns the action's download and keeps it at the user's
// maximum download speed while it runs: the limit is what every transfer in flight fetches together, so each of
// them gets an equal share of it, and a transfer alone the whole limit.
class NetworkAction : public PatchEntryAction
{
    Q_OBJECT
public:
    // The connections a QNetworkAccessManager keeps to one host; further requests to it queue there.
    static constexpr int connectionsPerManager = 6;
    // The transfers in flight that a run puts on one manager; it spreads the rest over managers of its own
    // (PatchEntryExecutor). A request that goes through Qt's stack is taken in on its manager's network thread, and
    // Qt's stack costs a good deal of processor time per reply: on a machine whose processors are all busy each
    // thread gets only a small share of one, so more managers let more of them take part (the light path, which
    // plain-HTTP downloads take, runs on the main thread and costs far less). At most a manager's connections, so
    // that no transfer queues for one.
    static constexpr int transfersPerManager = 3;
    static_assert(transfersPerManager <= connectionsPerManager);
    // Transfers of a run in flight at once unless configured: enough that a host some tens of milliseconds away
    // is kept busy, the time each file takes on the client side included.
    static constexpr int defaultParallelTransfers = 12;

    // What a network action fetches with, handed over by whoever starts the run.
    struct Context
    {
        // The plain network manager (null: the download makes its own). A run that keeps more transfers in flight
        // than it has connections adds managers made like it.
        NetworkManager* manager = nullptr;
        // The environment's patch base URL, which the entries' references are relative to.
        QUrl patchBaseUrl;
        // The user's speed limit and its changes; null for none.
        QPointer<ISettingModule> settings;
        // How many transfers of a run may be in flight at once.
        int parallelTransfers = 1;
        // The run's managers, the one above among them: each download goes out through the one that carries the
        // fewest downloads under way, so that the transfers spread evenly whichever files turn out to need one.
        // Empty: the one above.
        QList<QPointer<NetworkManager>> managers = {};
        // The paths of the files the run's entries name, "/"-separated below the game folder: a folder of an
        // earlier build at the name of a file goes when it holds nothing else. Null: only an empty one goes.
        QSharedPointer<const QSet<QString>> gameFiles = {};
        // The run's lanes, on which small new files are fetched ahead of their turn; the least busy one takes
        // each. Empty: every download runs on the main thread.
        QList<QPointer<FetchLane>> lanes = {};
    };

    explicit NetworkAction(QObject* parent = nullptr);
    ~NetworkAction() override;

    void setContext(const Context& context);
    Context context() const;
    // Null until the action has created it; also null while the action fetches on a lane (laneFetch()).
    Download* download() const;
    // A header for every request of the action's downloads, on whichever thread they run.
    void setRequestHeader(const QByteArray& name, const QByteArray& value);
    // The response headers to keep; responseHeaders() has those the last response carried.
    void setResponseHeadersToRead(const QList<QByteArray>& names);
    QMap<QByteArray, QByteArray> responseHeaders() const;

    // Where a manifest's reference leads: a relative one resolved against the patch base URL; one that names a
    // host (absolute, or beginning with "//") only when it is https on the patch base's host and port. Invalid
    // when refused: a manifest must not send the client to other servers.
    static QUrl resolveUrl(const QUrl& patchBaseUrl, const QUrl& reference);

protected:
    // What of a download's file has reached the disk (0 for none): the bytes handed to it less those still waiting
    // to be written behind. The free space of the disk does not count the waiting ones yet.
    static qint64 bytesOnDisk(const PendingFile* file);
    // Creates the download into target without starting it: emptied first, or, resuming, going on from what the
    // target holds.
    void createDownload(const QUrl& url, QIODevice* target, bool resuming = false);
    // Where to fetch a reference from: through resolveUrl unless trusted, and only over http or https. Invalid
    // when refused, after raising why when asked to report.
    QUrl downloadUrl(const QUrl& reference, bool trusted, bool report = true);
    // The new file that a download fills beside the entry's name in the folder, to take that name once checked;
    // null when it could not be created, after raising why when asked to report. A resumable one is what an
    // earlier run left, if any.
    PendingFile* createPendingFile(const ConfinedPath::Folder& folder,
        const QByteArray& name,
        QObject* parent,
        bool resumable = false,
        bool report = true);
    // The same file made on any thread, without a report: invalid (errno tells why) when it could not be made.
    // Belongs to the thread it was made on until moved.
    static PendingFile* makePendingFile(int folderFd, const QByteArray& name, bool resumable);
    // Whether a new file from the URL may be fetched on one of the context's lanes: there are lanes, the user has
    // no speed limit, and the request takes the light path.
    bool canFetchOnLane(const QUrl& url) const;
    // Starts fetching the new file on the least busy lane (the action's laneFetch() until endLaneFetch()), with the
    // headers asked for; counted among the transfers in flight, and kept to its share of a limit the user sets
    // meanwhile.
    LaneFetch* fetchOnLane(
        const QUrl& url, PendingFile* file, qint64 size, std::function<bool(const PendingFile&)> isWhole);
    LaneFetch* laneFetch() const;
    // Lets go of the lane's fetch (cancelling it when under way) and takes its response headers.
    void endLaneFetch();
    // Raises the failure as the action's exception (logged, and signalled to the executor).
    void raiseFailure(const QString& message);

private:
    // The context's manager that carries the fewest downloads under way, counted from now on as carrying this
    // action's; and the end of that count.
    NetworkManager* takeCarrier();
    void releaseCarrier();
    void applySpeedLimit();
    void applyShare();
    // A transfer starts or stops: the shares of the limit change for all of them.
    void onDownloadStateChanged();
    static void shareSpeedLimit();

    Context m_context;
    Download* m_download = nullptr;
    LaneFetch* m_laneFetch = nullptr;
    QMetaObject::Connection m_laneLimit;
    QList<QPair<QByteArray, QByteArray>> m_requestHeaders;
    QList<QByteArray> m_headersToRead;
    // What the last fetch on a lane brought of them.
    QMap<QByteArray, QByteArray> m_laneHeaders;
    // The manager that m_download goes out through while it is under way, counted as carrying it.
    NetworkManager* m_carrier = nullptr;
    // The user's limit as last read; 0 for none.
    qint64 m_speedLimit = 0;
};

}
