#pragma once

#include "client/modules/ipc/clientService/ProcessTreeWatch.h"
#include "client/modules/patching/FailureReason.h"
#include "client/modules/patching/actions/ConfinedPath.h"
#include "client/modules/patching/actions/PatchEntryAction.h"

#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <chrono>

class ProcessNotificationService;

namespace Modules::Patching {

// Runs one downloaded prerequisite installer through the launcher service and waits for the end of its whole
// process tree; exit code 0 records the installer (its SHA-1) in the settings, every other code fails the
// action. The installer is copied, off the main thread, into a new file beside it that only this action ever had
// open for writing, and the SHA-1 is taken from the very bytes that went into the copy; the copy is started only
// when its name still leads to it, so nothing can be put in its place between the check and the start, and no
// writer still holds it (which would keep the program from starting). The copy goes again when the run has ended.
// A start the service refuses, or does not answer in time, fails the action. An installer that needs administrator
// rights first gets the publisher's signature from beside its URL (SignatureDownload); the copy carries it too,
// since the service starts only a signed program. Without a signature the service refuses the start.
//
// The wait for the tree's end does not rely on the service's notice alone (ProcessTreeWatch): when the service
// knows no process of the tree any more and no notice came, the action fails, as the installer's outcome is not
// known. Every failure
// leaves a reason (failureReason()) and a log line with what the service answered.
class InstallAction : public PatchEntryAction
{
    Q_OBJECT
public:
    explicit InstallAction(QObject* parent = nullptr);
    ~InstallAction() override;

    void execute() override;
    bool canPauseImmediately() const override;
    qint64 totalBytes() const override;
    // The program it runs may change anything.
    QString changedPath() const override;

    QString startParameters() const;
    void setStartParameters(const QString& parameters);
    bool requiresElevation() const;
    void setRequiresElevation(bool requiresElevation);
    // What the service returned for the started installer; 0 before.
    qint64 rootProcessId() const;
    // How often the service is asked about the installer's tree while its end is awaited.
    void setTreeCheckInterval(std::chrono::milliseconds interval);

public slots:
    void onProcessTerminated(qlonglong rootProcessId, int exitCode);

private:
    struct Copy
    {
        QString sha1;
        QString error;
    };

    void copyInstaller();
    void onCopied();
    void placeSignatureBesideCopy();
    void startInstaller(int fd);
    void recordInstallation();
    void stopListening();
    void onTreeGone(const QString& answer);
    void fail(const QString& message);
    void failWith(FailureReason::Reason reason);
    void removeCopy();

    QString m_startParameters;
    bool m_requiresElevation = false;
    qint64 m_rootProcessId = 0;
    ConfinedPath::Folder m_folder;
    QByteArray m_copyName;
    QFutureWatcher<Copy> m_copy;
    QPointer<ProcessNotificationService> m_notifications;
    bool m_starting = false;
    // Tree ends the service reported while the start call was waiting for its answer: the installer's own may be
    // among them when it ended at once.
    QList<QPair<qint64, int>> m_endsDuringStart;
    ProcessTreeWatch m_treeWatch;
};

}
