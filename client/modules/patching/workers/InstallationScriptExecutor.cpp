#include "client/modules/patching/workers/InstallationScriptExecutor.h"

#include "client/modules/patching/actions/CreateFileAction.h"
#include "client/modules/patching/actions/InstallAction.h"
#include "client/modules/patching/actions/RemoveAction.h"
#include "client/modules/settings/ISettingModule.h"
#include "client/modules/utils/network/NetworkRequest.h"
#include "shared/exceptions/InternalError.h"
#include "shared/module/ModuleRegistry.h"

#include <QSysInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

namespace Modules::Patching {

namespace {

const QString installerDirectoryTemplate = QStringLiteral("zk-installers-XXXXXX");
const QString installerFileName = QStringLiteral("installer-%1");
// Deleting an installer counts for about a hundredth of its download.
constexpr qint64 removalShare = 99;

// A download whose size nobody could tell weighs nothing in the progress.
class InstallerDownload : public CreateFileAction
{
public:
    using CreateFileAction::CreateFileAction;

    qint64 totalBytes() const override { return qMax<qint64>(0, CreateFileAction::totalBytes()); }
};

// What the server announces; -1 when it does not tell or cannot be asked: the download then checks only the
// checksum, never a length nobody knows.
qint64 remoteFileSize(const QString& url, std::chrono::milliseconds timeout)
{
    Util::NetworkRequest request(timeout);
    const qint64 size = request.setUrl(url).head().getInfo(Util::INetworkRequest::ContentLength).toLongLong();
    return size > 0 ? size : -1;
}

}

InstallationScriptExecutor::InstallationScriptExecutor(QObject* parent)
    : ActionExecutor(parent)
    , m_temporaryDirectory(QDir::temp())
    , m_architecture(detectArchitecture())
    , m_sizeRequestTimeout(Util::NetworkRequest::defaultTimeout)
{
    connect(&m_sizes, &QFutureWatcherBase::finished, this, &InstallationScriptExecutor::onSizesKnown);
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
    return m_installerDirectory ? m_installerDirectory->path() : QString();
}

bool InstallationScriptExecutor::isPreparing() const
{
    return m_preparing;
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
    if (!chosen.isEmpty() && !m_installerDirectory) {
        // QTemporaryDir makes the folder for its owner alone.
        auto directory = std::make_unique<QTemporaryDir>(m_temporaryDirectory.filePath(installerDirectoryTemplate));
        if (!directory->isValid())
            throw Exceptions::InternalError(
                QStringLiteral("Could not create a folder for the installers: %1").arg(directory->errorString()),
                this,
                ZK_SITE);
        m_installerDirectory = std::move(directory);
    }

    QList<Action*> actions;
    m_downloads.clear();
    for (int index = 0; index < chosen.size(); ++index) {
        const Platform::InstallerData& installer = chosen.at(index);
        const QUrl url = installer.getDownloadUrl(m_architecture);
        PatchEntry entry;
        entry.filename = installerFileName.arg(index);
        entry.sha1 = installer.getDownloadHash(m_architecture);
        entry.url = url;
        entry.isInstallationScript = true;
        LOG_INFO("Installer %1 (%2) is fetched as %3",
            installer.name,
            fileNameFromUrl(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo)),
            entry.filename);

        auto* download = new InstallerDownload(this);
        download->setBaseDirectory(QDir(m_installerDirectory->path()));
        download->setUrlIsTrusted(true);
        download->setPatchEntry(entry);

        auto* install = new InstallAction(this);
        install->setBaseDirectory(QDir(m_installerDirectory->path()));
        install->setPatchEntry(entry);
        install->setStartParameters(installer.startParameters);
        install->setRequiresElevation(installer.isAdminPrivilegeRequired);

        auto* removal = new RemoveAction(this);
        removal->setBaseDirectory(QDir(m_installerDirectory->path()));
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

void InstallationScriptExecutor::onSizesKnown()
{
    const QList<qint64> sizes = m_preparing ? m_sizes.result() : QList<qint64>();
    for (int index = 0; index < sizes.size() && index < m_downloads.size(); ++index) {
        const Download& download = m_downloads.at(index);
        PatchEntry entry = download.action->patchEntry();
        entry.size = sizes.at(index);
        download.action->setPatchEntry(entry);
        PatchEntry removalEntry = download.removal->patchEntry();
        removalEntry.size = qMax<qint64>(0, entry.size) / removalShare;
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
