#pragma once

#include "client/modules/online/platform/InstallersData.h"
#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/actions/ActionExecutor.h"

#include <QDir>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class IGame;
class QTemporaryDir;
class SystemMutex;

namespace Modules::Patching {

class InstallerDownload;
class RemoveAction;

// Installs a game's prerequisites: for every installer of the list that the settings do not record as installed
// (or every one, when forced), a download, a run through the launcher service and a removal of the file. The
// installers go into the user's one folder of installers (in the user's cache folder, only this user may enter
// it), each under a name the executor makes from the installer's hash: nothing of the URL becomes a path, and a
// run goes on with the download of the same installer that an earlier, killed run left there; whatever else an
// earlier run left is removed. One executor of the user works in that folder at a time; another one meanwhile
// takes a folder of its own for its run. The sizes of the downloads weigh them in the progress and are no
// condition on them; they are asked from the servers off the main thread, and a resume before they are known
// starts the run once they are.
class InstallationScriptExecutor : public ActionExecutor
{
    Q_OBJECT
public:
    explicit InstallationScriptExecutor(QObject* parent = nullptr);
    ~InstallationScriptExecutor() override;

    // InstallerData::X64 on a 64-bit processor, else InstallerData::X86.
    static int detectArchitecture();
    // The text after the URL's last "/", query included; for logs only.
    static QString fileNameFromUrl(const QUrl& url);

    IGame* game() const;
    void setGame(IGame* game);
    // The folder in which the installers' folder lies; the user's cache folder by default.
    void setTemporaryDirectory(const QDir& directory);
    // How long one size request may take.
    void setSizeRequestTimeout(std::chrono::milliseconds timeout);
    // The private folder of the installers; empty until setInstallers.
    QString installerDirectory() const;
    // Whether the sizes are still being asked for.
    bool isPreparing() const;
    // Why the run failed: the reason of the first installer that failed, else Unknown; None while none failed.
    FailureReason::Reason failureReason() const;

public slots:
    // Builds the actions; throws an Exception (and builds none) when an installer has no URL or hash for this
    // processor or the private folder cannot be made.
    virtual void setInstallers(const QList<Platform::InstallerData>& installers);
    // Before setInstallers.
    virtual void setForceInstallation(bool force);
    void resume() override;
    void pause() override;

signals:
    // The sizes are known and the actions are the run's.
    void prepared();

protected slots:
    void onActionFailed() override;

private:
    struct Download
    {
        InstallerDownload* action = nullptr;
        RemoveAction* removal = nullptr;
        QString url;
    };

    bool isAlreadyInstalled(const QString& hash, const QStringList& installed) const;
    void takeInstallerDirectory(const QList<Platform::InstallerData>& chosen);
    void clearInstallerDirectory(const QList<Platform::InstallerData>& chosen);
    void onSizesKnown();

    QDir m_temporaryDirectory;
    int m_architecture;
    bool m_force = false;
    IGame* m_game = nullptr;
    std::chrono::milliseconds m_sizeRequestTimeout;
    QString m_installerDirectory;
    std::unique_ptr<SystemMutex> m_installerDirectoryMutex;
    std::unique_ptr<QTemporaryDir> m_runDirectory;
    QList<Action*> m_pendingActions;
    QList<Download> m_downloads;
    QFutureWatcher<QList<qint64>> m_sizes;
    bool m_preparing = false;
    bool m_startWhenPrepared = false;
    FailureReason::Reason m_failureReason = FailureReason::None;
};

}
