#include "client/modules/patching/actions/NetworkAction.h"

#include "client/modules/online/platform/NetworkException.h"
#include "client/modules/patching/actions/FetchLane.h"
#include "client/modules/patching/actions/LaneFetch.h"
#include "shared/network/Download.h"
#include "shared/network/NetworkManager.h"
#include "shared/platform/PendingFile.h"

#include <QElapsedTimer>
#include <QHash>

#include <cerrno>
#include <cstring>

namespace Modules::Patching {

namespace {

const QString secureScheme = QStringLiteral("https");
const QString plainScheme = QStringLiteral("http");
constexpr int httpsPort = 443;

// The transfers of every run that are fetching now (on the main thread only).
QList<NetworkAction*>& transfersInFlight()
{
    static QList<NetworkAction*> transfers;
    return transfers;
}

// The downloads under way that each manager carries, over every run (on the main thread only).
QHash<const NetworkManager*, int>& carriedDownloads()
{
    static QHash<const NetworkManager*, int> carried;
    return carried;
}

// The speed limit as the settings last told it (on the main thread only). Reading it goes to the user's settings
// file and the machine's registry, too slow for each of thousands of small files; a change made through the
// settings applies at once, one made elsewhere within a second.
class SpeedLimitReading
{
public:
    qint64 limit(ISettingModule* settings)
    {
        if (settings != m_settings) {
            // A limit set while no transfer runs must hold for the next one too, not only for those it finds.
            QObject::disconnect(m_changed);
            m_changed = QObject::connect(
                settings, &ISettingModule::maximumDownloadSpeedInBytesPerSecondChanged, settings, [this] { forget(); });
            m_settings = settings;
            forget();
        }
        if (!m_age.isValid() || m_age.hasExpired(longestAgeMs)) {
            m_limit = settings->maximumDownloadSpeedInBytesPerSecond();
            m_age.start();
        }
        return m_limit;
    }
    void forget() { m_age.invalidate(); }

private:
    static constexpr qint64 longestAgeMs = 1000;
    QPointer<ISettingModule> m_settings;
    QMetaObject::Connection m_changed;
    qint64 m_limit = 0;
    QElapsedTimer m_age;
};

SpeedLimitReading& speedLimitReading()
{
    static SpeedLimitReading reading;
    return reading;
}

}

NetworkAction::NetworkAction(QObject* parent)
    : PatchEntryAction(parent)
{
}

NetworkAction::~NetworkAction()
{
    releaseCarrier();
    if (transfersInFlight().removeAll(this) > 0)
        shareSpeedLimit();
    // Only posts the cancellation: the transfer goes on its lane.
    delete m_laneFetch;
    if (m_download) {
        // Nothing goes on fetching for an action that is gone: a transfer left running would try again when its
        // connection drops and write into a file that is no longer this action's.
        disconnect(m_download, nullptr, this, nullptr);
        m_download->pause();
        // The download may be inside one of its own signals right now.
        m_download->deleteLater();
    }
}

void NetworkAction::setContext(const Context& context)
{
    m_context = context;
}

NetworkAction::Context NetworkAction::context() const
{
    return m_context;
}

Download* NetworkAction::download() const
{
    return m_download;
}

void NetworkAction::setRequestHeader(const QByteArray& name, const QByteArray& value)
{
    for (int index = m_requestHeaders.size() - 1; index >= 0; --index) {
        if (m_requestHeaders.at(index).first == name)
            m_requestHeaders.removeAt(index);
    }
    m_requestHeaders.append({ name, value });
    if (m_download)
        m_download->setRawHeader(name, value);
}

void NetworkAction::setResponseHeadersToRead(const QList<QByteArray>& names)
{
    m_headersToRead = names;
    if (m_download)
        m_download->setResponseHeadersToRead(names);
}

QMap<QByteArray, QByteArray> NetworkAction::responseHeaders() const
{
    return m_download ? m_download->getResponseHeaders() : m_laneHeaders;
}

QUrl NetworkAction::resolveUrl(const QUrl& patchBaseUrl, const QUrl& reference)
{
    if (!reference.isValid() || !patchBaseUrl.isValid())
        return QUrl();
    const bool namesHost = !reference.scheme().isEmpty() || !reference.authority().isEmpty();
    if (!namesHost)
        return patchBaseUrl.resolved(reference);
    if (reference.scheme().compare(secureScheme, Qt::CaseInsensitive) != 0
        || reference.host().compare(patchBaseUrl.host(), Qt::CaseInsensitive) != 0
        || reference.port(httpsPort) != patchBaseUrl.port(httpsPort) || !reference.userInfo().isEmpty())
        return QUrl();
    return reference;
}

void NetworkAction::createDownload(const QUrl& url, QIODevice* target, bool resuming)
{
    if (m_download) {
        // A download that starts over replaces the one that is done.
        disconnect(m_download, nullptr, this, nullptr);
        m_download->deleteLater();
        if (transfersInFlight().removeAll(this) > 0)
            shareSpeedLimit();
    }
    releaseCarrier();
    m_download = new Download(url, target, takeCarrier(), nullptr, !resuming);
    for (const auto& header : qAsConst(m_requestHeaders))
        m_download->setRawHeader(header.first, header.second);
    if (!m_headersToRead.isEmpty())
        m_download->setResponseHeadersToRead(m_headersToRead);
    connect(m_download, &Download::stateChanged, this, &NetworkAction::onDownloadStateChanged);
    connect(m_download, &Download::completed, this, &NetworkAction::releaseCarrier);
    connect(m_download, &Download::failed, this, &NetworkAction::releaseCarrier);
    applySpeedLimit();
    if (ISettingModule* settings = m_context.settings.data()) {
        const QMetaObject::Connection limit
            = connect(settings, &ISettingModule::maximumDownloadSpeedInBytesPerSecondChanged, this, [this] {
                  speedLimitReading().forget();
                  applySpeedLimit();
              });
        const auto release = [limit] { QObject::disconnect(limit); };
        connect(m_download, &Download::completed, this, release);
        connect(m_download, &Download::failed, this, release);
    }
}

void NetworkAction::applySpeedLimit()
{
    if ((!m_download && !m_laneFetch) || !m_context.settings)
        return;
    // Read here only, when the download is made and when the user changes the limit: the shares change with every
    // transfer that starts or stops.
    m_speedLimit = speedLimitReading().limit(m_context.settings.data());
    applyShare();
}

void NetworkAction::applyShare()
{
    if (!m_download && !m_laneFetch)
        return;
    // A share of a limit is never "no limit".
    const qint64 share
        = m_speedLimit > 0 ? qMax<qint64>(1, m_speedLimit / qMax(1, transfersInFlight().size())) : m_speedLimit;
    if (m_laneFetch)
        m_laneFetch->setMaximumSpeed(share);
    else
        m_download->setMaximumSpeed(share);
}

NetworkManager* NetworkAction::takeCarrier()
{
    QHash<const NetworkManager*, int>& carried = carriedDownloads();
    NetworkManager* chosen = m_context.manager;
    for (const QPointer<NetworkManager>& manager : qAsConst(m_context.managers)) {
        if (manager && (!chosen || carried.value(manager) < carried.value(chosen)))
            chosen = manager;
    }
    // Without a manager the download makes its own.
    if (chosen)
        ++carried[chosen];
    m_carrier = chosen;
    return chosen;
}

void NetworkAction::releaseCarrier()
{
    if (!m_carrier)
        return;
    QHash<const NetworkManager*, int>& carried = carriedDownloads();
    if (--carried[m_carrier] <= 0)
        carried.remove(m_carrier);
    m_carrier = nullptr;
}

void NetworkAction::onDownloadStateChanged()
{
    const bool fetching = m_download && m_download->state() == Download::RUNNING;
    const bool counted = transfersInFlight().contains(this);
    if (fetching == counted)
        return;
    if (fetching)
        transfersInFlight() << this;
    else
        transfersInFlight().removeAll(this);
    shareSpeedLimit();
}

void NetworkAction::shareSpeedLimit()
{
    for (NetworkAction* transfer : qAsConst(transfersInFlight()))
        transfer->applyShare();
}

QUrl NetworkAction::downloadUrl(const QUrl& reference, bool trusted, bool report)
{
    const QUrl url = trusted ? reference : resolveUrl(m_context.patchBaseUrl, reference);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == secureScheme || scheme == plainScheme))
        return url;
    if (!report)
        return QUrl();
    raiseFailure(QStringLiteral("%1 refused the URL %2: only the patch host is used over https")
                     .arg(QString::fromLatin1(metaObject()->className()).section(QLatin1String("::"), -1),
                         reference.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
    return QUrl();
}

PendingFile* NetworkAction::createPendingFile(
    const ConfinedPath::Folder& folder, const QByteArray& name, QObject* parent, bool resumable, bool report)
{
    PendingFile* file = makePendingFile(folder.descriptor(), name, resumable);
    if (file->isValid()) {
        file->setParent(parent);
        return file;
    }
    const QString reason = QString::fromLocal8Bit(strerror(errno));
    delete file;
    if (!report)
        return nullptr;
    raiseFailure(QStringLiteral("Could not create a new file beside %1: %2").arg(folder.path, reason));
    return nullptr;
}

qint64 NetworkAction::bytesOnDisk(const PendingFile* file)
{
    if (!file || !file->isValid())
        return 0;
    return qMax<qint64>(0, file->size() - file->bytesToWrite());
}

PendingFile* NetworkAction::makePendingFile(int folderFd, const QByteArray& name, bool resumable)
{
    auto* file = new PendingFile(folderFd, name, resumable ? PendingFile::Resumable : PendingFile::Unnamed);
    // Writing and hashing a download's bytes would otherwise take the main thread's time from every other transfer.
    file->setWriteBehind(true);
    return file;
}

bool NetworkAction::canFetchOnLane(const QUrl& url) const
{
    if (m_context.lanes.isEmpty() || !m_context.manager || !FetchLane::isUsable())
        return false;
    if (m_context.settings && speedLimitReading().limit(m_context.settings.data()) > 0)
        return false;
    // Asked as the download will ask: the run's managers are made like the lanes'.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return m_context.manager->takesLightPath(QNetworkAccessManager::GetOperation, request, nullptr);
}

LaneFetch* NetworkAction::fetchOnLane(
    const QUrl& url, PendingFile* file, qint64 size, std::function<bool(const PendingFile&)> isWhole)
{
    FetchLane* lane = nullptr;
    for (const QPointer<FetchLane>& candidate : qAsConst(m_context.lanes)) {
        if (candidate && (!lane || candidate->load() < lane->load()))
            lane = candidate;
    }
    LaneFetch::Order order;
    order.url = url;
    order.size = size;
    order.isWhole = std::move(isWhole);
    order.rawHeaders = m_requestHeaders;
    order.responseHeadersToRead = m_headersToRead;
    m_laneFetch = new LaneFetch(lane, order, file, this);
    transfersInFlight() << this;
    if (ISettingModule* settings = m_context.settings.data()) {
        m_laneLimit = connect(settings, &ISettingModule::maximumDownloadSpeedInBytesPerSecondChanged, this, [this] {
            speedLimitReading().forget();
            applySpeedLimit();
        });
    }
    // The others' shares of a limit change, as they do when a download starts.
    shareSpeedLimit();
    return m_laneFetch;
}

LaneFetch* NetworkAction::laneFetch() const
{
    return m_laneFetch;
}

void NetworkAction::endLaneFetch()
{
    if (!m_laneFetch)
        return;
    disconnect(m_laneLimit);
    m_laneHeaders = m_laneFetch->responseHeaders();
    disconnect(m_laneFetch, nullptr, this, nullptr);
    // Its result may be what is being handled right now: it goes with the action, a child of it, rather than by a
    // deletion of its own for every file.
    m_laneFetch = nullptr;
    if (transfersInFlight().removeAll(this) > 0)
        shareSpeedLimit();
}

void NetworkAction::raiseFailure(const QString& message)
{
    guarded([&] { throw Exceptions::IO::Network(message, this, ZK_SITE, -1, -1); });
}

}

#include "moc_NetworkAction.cpp"
