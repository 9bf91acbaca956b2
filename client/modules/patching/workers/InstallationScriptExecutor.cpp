#include "client/modules/patching/workers/InstallationScriptExecutor.h"

#include "client/modules/online/settings/ISettingModule.h"
#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/InstallAction.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/patching/network/NetworkRequest.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"
#include "shared/platform/AtomicFile.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/SystemMutex.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

namespace Modules::Patching {

// What the server announced for an installer weighs the download in the progress, and nothing else: the server's
// answer to a HEAD request (a redirect, an error page) says nothing sure about the file a GET brings. The file is
// checked by its SHA-1 alone; a download that a killed run left is taken up again.
class InstallerDownload : public CreateFileAction
{
public:
    using CreateFileAction::CreateFileAction;

    qint64 totalBytes() const override { return m_weight; }
    void setWeight(qint64 bytes) { m_weight = qMax<qint64>(0, bytes); }

private:
    qint64 m_weight = 0;
};

namespace {

// The user's one folder of installers below the base folder, and the per-user name that says which executor
// uses it.
const QString installerDirectoryName = QStringLiteral("zk-installers");
const QString installerDirectoryMutex = QStringLiteral("ZerkanInstallers");
// Where an executor goes while another one of this user holds the folder: a folder of its own for the run.
const QString runDirectoryTemplate = QStringLiteral("zk-installers-XXXXXX");
const QString installerFileName = QStringLiteral("installer-%1");
// Hexadecimal digits of the name's digest: enough to tell installers apart.
constexpr int installerNameDigits = 16;
// Deleting an installer counts for about a hundredth of its download.
constexpr qint64 removalShare = 99;

// The length a successful answer announces; -1 when the server does not tell, answers with anything but 200
// (a redirect's or an error page's own length is no installer's) or cannot be asked.
qint64 remoteFileSize(const QString& url, std::chrono::milliseconds timeout)
{
    Util::NetworkRequest request(timeout);
    request.setUrl(url).head();
    if (request.getInfo(Util::INetworkRequest::ResponseCode).toInt() != 200)
        return -1;
    const qint64 size = request.getInfo(Util::INetworkRequest::ContentLength).toLongLong();
    return size > 0 ? size : -1;
}

// The installer's file name in the folder: the same for the same installer in every run, so that a run goes on
// with what an earlier one left; nothing of the platform's text becomes part of a path.
QString installerFileNameFor(const QString& hash)
{
    return installerFileName.arg(QString::fromLatin1(
        QCryptographicHash::hash(hash.toUtf8(), QCryptographicHash::Sha1).toHex().left(installerNameDigits)));
}

}

InstallationScriptExecutor::InstallationScriptExecutor(QObject* parent)
    : ActionExecutor(parent)
    , m_temporaryDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
    , m_architecture(detectArchitecture())
    , m_sizeRequestTimeout(Util::NetworkRequest::defaultTimeout)
{
    connect(&m_sizes, &QFutureWatcherBase::finished, this, &InstallationScriptExecutor::onSizesKnown);
    // A run that ended lets the next executor have the folder; what it left there is the next one's to take up.
    connect(this, &ActionExecutor::completed, this, [this] { m_installerDirectoryMutex.reset(); });
    connect(this, &ActionExecutor::failed, this, [this] { m_installerDirectoryMutex.reset(); });
}

// The size requests hold nothing of the executor: they may end after it, without anyone waiting for them.
InstallationScriptExecutor::~InstallationScriptExecutor() = default;

int InstallationScriptExecutor::detectArchitecture()
{
    return QSysInfo::currentCpuArchitecture().endsWith(QLatin1String("64")) ? Platform::InstallerData::X64
                                                                            : Platform::InstallerData::X86;
}

QString InstallationScriptExecutor::fileNameFromUrl(const QUrl& url)
{
    const QString text = url.toString();
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

IGame* InstallationScriptExecutor::game() const
{
    return m_game;
}

void InstallationScriptExecutor::setGame(IGame* game)
{
    m_game = game;
}

void InstallationScriptExecutor::setTemporaryDirectory(const QDir& directory)
{
    m_temporaryDirectory = directory;
}

void InstallationScriptExecutor::setSizeRequestTimeout(std::chrono::milliseconds timeout)
{
    m_sizeRequestTimeout = timeout;
}

QString InstallationScriptExecutor::installerDirectory() const
{
    return m_installerDirectory;
}

bool InstallationScriptExecutor::isPreparing() const
{
    return m_preparing;
}

FailureReason::Reason InstallationScriptExecutor::failureReason() const
{
    return m_failureReason;
}

void InstallationScriptExecutor::onActionFailed()
{
    if (m_failureReason == FailureReason::None) {
        const auto* install = qobject_cast<const InstallAction*>(currentAction());
        m_failureReason = install && install->failureReason() != FailureReason::None ? install->failureReason()
                                                                                     : FailureReason::Unknown;
    }
    ActionExecutor::onActionFailed();
}

void InstallationScriptExecutor::setForceInstallation(bool force)
{
    m_force = force;
}

bool InstallationScriptExecutor::isAlreadyInstalled(const QString& hash, const QStringList& installed) const
{
    return installed.contains(hash, Qt::CaseSensitive);
}

void InstallationScriptExecutor::setInstallers(const QList<Platform::InstallerData>& installers)
{
    const QStringList installed = ModuleRegistry::instance()->getModule<ISettingModule>()->externalGamePaths();
    QList<Platform::InstallerData> chosen;
    for (const Platform::InstallerData& installer : installers) {
        const QString hash = installer.getDownloadHash(m_architecture);
        if (hash.isEmpty())
            throw Exceptions::InternalError(
                QStringLiteral("Could not find hash for architecture %1").arg(m_architecture), this, ZK_SITE);
        if (installer.getDownloadUrl(m_architecture).isEmpty())
            throw Exceptions::InternalError(
                QStringLiteral("Could not find url for architecture %1").arg(m_architecture), this, ZK_SITE);
        if (!m_force && isAlreadyInstalled(hash, installed)) {
            LOG_INFO("Installer %1 is installed already", installer.name);
            continue;
        }
        chosen.append(installer);
    }
    if (m_installerDirectory.isEmpty())
        takeInstallerDirectory(chosen);
    QList<Action*> actions;
    m_downloads.clear();
    for (int index = 0; index < chosen.size(); ++index) {
        const Platform::InstallerData& installer = chosen.at(index);
        const QUrl url = installer.getDownloadUrl(m_architecture);
        PatchEntry entry;
        entry.filename = installerFileNameFor(installer.getDownloadHash(m_architecture));
        entry.sha1 = installer.getDownloadHash(m_architecture);
        // Not known: the download is checked by its SHA-1.
        entry.size = -1;
        entry.url = url;
        entry.isInstallationScript = true;
        LOG_INFO("Installer %1 (%2) is fetched as %3",
            installer.name,
            fileNameFromUrl(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo)),
            entry.filename);

        auto* download = new InstallerDownload(this);
        download->setBaseDirectory(QDir(m_installerDirectory));
        download->setUrlIsTrusted(true);
        download->setPatchEntry(entry);

        auto* install = new InstallAction(this);
        install->setBaseDirectory(QDir(m_installerDirectory));
        install->setPatchEntry(entry);
        install->setStartParameters(installer.startParameters);
        install->setRequiresElevation(installer.isAdminPrivilegeRequired);

        auto* removal = new RemoveAction(this);
        removal->setBaseDirectory(QDir(m_installerDirectory));
        PatchEntry removalEntry;
        removalEntry.filename = entry.filename;
        removalEntry.operation = PatchEntry::Remove;
        removal->setPatchEntry(removalEntry);

        actions << download << install << removal;
        m_downloads.append({ download, removal, url.toString() });
    }

    m_pendingActions = actions;
    if (m_downloads.isEmpty()) {
        onSizesKnown();
        return;
    }
    m_preparing = true;
    QStringList urls;
    for (const Download& download : qAsConst(m_downloads))
        urls << download.url;
    const std::chrono::milliseconds timeout = m_sizeRequestTimeout;
    m_sizes.setFuture(QtConcurrent::run([urls, timeout] {
        QList<qint64> sizes;
        for (const QString& url : urls)
            sizes << remoteFileSize(url, timeout);
        return sizes;
    }));
}

void InstallationScriptExecutor::takeInstallerDirectory(const QList<Platform::InstallerData>& chosen)
{
    const QString folder = StatePaths::privateFolder(m_temporaryDirectory.filePath(installerDirectoryName));
    auto mutex = std::make_unique<SystemMutex>(installerDirectoryMutex, SystemMutex::CreateAndOwn);
    if (!folder.isEmpty() && mutex->isOpen() && mutex->wait(0)) {
        m_installerDirectoryMutex = std::move(mutex);
        m_installerDirectory = folder;
        clearInstallerDirectory(chosen);
        return;
    }
    // Another executor of this user works in the folder (or it is no private folder of this user): this run
    // takes a folder of its own, which goes with it.
    if (chosen.isEmpty())
        return;
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    m_runDirectory = std::make_unique<QTemporaryDir>(QDir(base).filePath(runDirectoryTemplate));
    if (!m_runDirectory->isValid())
        throw Exceptions::InternalError(
            QStringLiteral("Could not create a folder for the installers: %1").arg(m_runDirectory->errorString()),
            this,
            ZK_SITE);
    m_installerDirectory = m_runDirectory->path();
}

void InstallationScriptExecutor::clearInstallerDirectory(const QList<Platform::InstallerData>& chosen)
{
    // What an earlier run left is taken up when this run fetches the same installer, and removed otherwise:
    // nobody else would ever resume or remove it.
    QSet<QString> kept;
    for (const Platform::InstallerData& installer : chosen) {
        const QString name = installerFileNameFor(installer.getDownloadHash(m_architecture));
        kept << name << QFile::decodeName(AtomicFile::partialName(QFile::encodeName(name)));
    }
    QDir folder(m_installerDirectory);
    for (const QFileInfo& entry :
        folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (kept.contains(entry.fileName()) && entry.isFile() && !entry.isSymLink())
            continue;
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.absoluteFilePath()).removeRecursively()
                                                                 : folder.remove(entry.fileName());
        if (!removed)
            LOG_WARN("Could not remove %1 of an earlier installation", entry.absoluteFilePath());
    }
}

void InstallationScriptExecutor::onSizesKnown()
{
    const QList<qint64> sizes = m_preparing ? m_sizes.result() : QList<qint64>();
    for (int index = 0; index < sizes.size() && index < m_downloads.size(); ++index) {
        const Download& download = m_downloads.at(index);
        download.action->setWeight(sizes.at(index));
        PatchEntry removalEntry = download.removal->patchEntry();
        removalEntry.size = download.action->totalBytes() / removalShare;
        download.removal->setPatchEntry(removalEntry);
    }
    m_preparing = false;
    setActions(m_pendingActions);
    m_pendingActions.clear();
    emit prepared();
    if (m_startWhenPrepared) {
        m_startWhenPrepared = false;
        ActionExecutor::resume();
    }
}

void InstallationScriptExecutor::resume()
{
    if (m_preparing) {
        m_startWhenPrepared = true;
        return;
    }
    ActionExecutor::resume();
}

void InstallationScriptExecutor::pause()
{
    m_startWhenPrepared = false;
    ActionExecutor::pause();
}

}

#include "moc_InstallationScriptExecutor.cpp"
