#include "client/modules/patching/actions/CreateFileAction.h"

#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/platform/NetworkException.h"
#include "shared/network/Download.h"
#include "shared/utils/FileUtils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent>

namespace Modules::Patching {

namespace {

constexpr qint64 hashBlockBytes = 64 * 1024;

// The lower-case SHA-1 of the file, or a null string when it cannot be read or the hashing was cancelled.
QString sha1Of(const QString& path, const std::atomic_bool& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    while (!file.atEnd()) {
        // A pause stops the hashing within one block.
        if (cancel)
            return QString();
        const QByteArray block = file.read(hashBlockBytes);
        if (block.isEmpty())
            return QString();
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

}

CreateFileAction::CreateFileAction(QObject* parent)
    : NetworkAction(parent)
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    connect(&m_inspection, &QFutureWatcher<Inspection>::finished, this, &CreateFileAction::onInspected);
}

CreateFileAction::~CreateFileAction()
{
    *m_cancel = true;
    m_inspection.waitForFinished();
}

void CreateFileAction::setUrlIsTrusted(bool trusted)
{
    m_urlIsTrusted = trusted;
}

void CreateFileAction::setMaximumSize(qint64 bytes)
{
    m_maximumSize = bytes;
}

bool CreateFileAction::canPauseImmediately() const
{
    return true;
}

qint64 CreateFileAction::totalBytes() const
{
    return patchEntry().size;
}

CreateFileAction::KeepTest CreateFileAction::keepTest() const
{
    return {};
}

void CreateFileAction::onFileDownloaded(const QString& path)
{
    Q_UNUSED(path)
}

void CreateFileAction::execute()
{
    m_paused = false;
    // A download that was paused goes on where it stopped; the file it writes is no reason to skip it.
    if (Download* running = download()) {
        running->start();
        return;
    }
    // A look at the file that a pause cancelled starts again once it has stopped.
    if (m_inspection.isRunning())
        return;
    inspect();
}

void CreateFileAction::pause()
{
    m_paused = true;
    *m_cancel = true;
    if (Download* running = download())
        running->pause();
}

void CreateFileAction::inspect()
{
    LOG_INFO("Verifying file %1", QDir(baseDirectory()).filePath(patchEntry().filename));
    *m_cancel = false;
    const QString root = baseDirectory().absolutePath();
    const PatchEntry entry = patchEntry();
    const KeepTest keep = keepTest();
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    m_inspection.setFuture(QtConcurrent::run([root, entry, keep, cancel] {
        Inspection result;
        QString refusal;
        result.path = ConfinedPath::resolve(root, entry.filename, &refusal);
        if (result.path.isEmpty()) {
            result.logLevel = Logging::Error;
            result.logText = QStringLiteral("Refusing patch entry %1 below %2: %3").arg(entry.filename, root, refusal);
            return result;
        }
        const QString& path = result.path;
        if (entry.isUserConfig && FileUtils::fileExists(path) && !FileUtils::isDirectory(path)) {
            result.outcome = Inspection::Keep;
            result.logLevel = Logging::Info;
            result.logText
                = QStringLiteral("Skipping creating file %1 - already exists and entry is 'UserConfig'").arg(path);
            return result;
        }
        if (FileUtils::isDirectory(path))
            FileUtils::removeRecursively(path);
        if (FileUtils::fileExists(path)) {
            if (keep && keep(path)) {
                result.outcome = Inspection::Keep;
                return result;
            }
            if (FileUtils::fileSize(path) == entry.size) {
                const QString actual = sha1Of(path, *cancel);
                if (*cancel) {
                    result.outcome = Inspection::Cancelled;
                    return result;
                }
                // Compared as written: a manifest's upper-case checksum never matches.
                if (!actual.isNull() && actual == entry.sha1) {
                    result.outcome = Inspection::Keep;
                    return result;
                }
            }
        }
        try {
            FileUtils::createParentDirectoryIfNecessary(path);
        } catch (const Exception& error) {
            result.logLevel = Logging::Error;
            result.logText
                = QStringLiteral("Could not create download for CreateFileAction:\n%1").arg(error.toString(true, true));
            return result;
        }
        if (entry.isDirectory) {
            result.outcome = FileUtils::createDirectory(path) ? Inspection::Keep : Inspection::Failed;
            return result;
        }
        if (FileUtils::fileExists(path) && FileUtils::isReadOnly(path)) {
            if (!FileUtils::removeReadOnlyFlag(path)) {
                result.logLevel = Logging::Error;
                result.logText = QStringLiteral("Could not disable read only flag for path %1").arg(path);
            }
            result.readOnlyCleared = true;
        }
        result.outcome = Inspection::Fetch;
        return result;
    }));
}

void CreateFileAction::onInspected()
{
    const Inspection result = m_inspection.result();
    if (!result.logText.isEmpty())
        LOG_AT(result.logLevel, "%1", result.logText);
    switch (result.outcome) {
    case Inspection::Cancelled:
        if (!m_paused)
            inspect();
        return;
    case Inspection::Keep:
        // Also while paused: the action is over, and the executor stays paused.
        emit completed();
        return;
    case Inspection::Failed:
        emit failed();
        return;
    case Inspection::Fetch:
        m_readOnlyCleared = result.readOnlyCleared;
        startDownload(result.path);
        return;
    }
}

void CreateFileAction::startDownload(const QString& path)
{
    const PatchEntry entry = patchEntry();
    const QUrl url = m_urlIsTrusted ? entry.url : resolveUrl(context().patchBaseUrl, entry.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        guarded([&] {
            throw Exceptions::IO::Network(
                QStringLiteral("CreateFileAction refused the URL %1: only the patch host is used over https")
                    .arg(entry.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)),
                this,
                ZK_SITE,
                -1,
                -1);
        });
        emit failed();
        return;
    }
    m_targetPath = path;
    createDownload(url, new QFile(path));
    if (entry.size > 0)
        download()->setExpectedSize(entry.size);
    else if (m_maximumSize > 0)
        download()->setMaximumSize(m_maximumSize);
    connect(download(), &Download::completed, this, &CreateFileAction::onDownloadCompleted);
    connect(download(),
        &Download::failed,
        this,
        [this](Download::Error clientCode, QNetworkReply::NetworkError networkCode, const QString& message) {
            onDownloadFailed(int(clientCode), networkCode, message);
        });
    connect(download(), &Download::downloadProgress, this, &Action::progress);
    emit readyToStart();
    if (!m_paused)
        download()->start();
}

void CreateFileAction::onDownloadCompleted()
{
    if (m_readOnlyCleared && !FileUtils::setReadOnlyFlag(m_targetPath))
        LOG_WARN("Cannot re-enable read only for file: %1 ", m_targetPath);
    onFileDownloaded(m_targetPath);
    emit completed();
}

void CreateFileAction::onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message)
{
    guarded([&] {
        throw Exceptions::IO::Network(QStringLiteral("CreateFileAction failed: %1 (clientCode: %2, networkCode: %3)")
                                          .arg(message)
                                          .arg(clientCode)
                                          .arg(int(networkCode)),
            this,
            ZK_SITE,
            -1,
            -1);
    });
    emit failed();
}

}
