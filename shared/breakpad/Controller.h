#pragma once

#include "shared/switchFile/updateChannel/UpdateChannelSwitchFile.h"

#include "shared/logging/ObjectLogContext.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class CrashDump;
class CrashDumpFolder;
class QNetworkAccessManager;
class QNetworkReply;

namespace Breakpad {

// The crash reports of a program. install() sets up the crash handler, which writes a dump of a crash into the
// user's dump folder. The next start of a program with the same application name finds the dumps there and
// reports each as the crash's own moment would have: the fatal log line, and, with the user's consent and within
// the daily limit, the upload to the release channel's crash-report receiver. A dump is reported once: sent,
// declined or over the limit, it is removed; a dump whose upload failed stays, renamed so that it is not
// offered again.
//
// Registry values (HKEY_CURRENT_USER, "SOFTWARE\Zerkanhq\<application>\MainApp"): "dumpDate" and "dumpCount"
// count the dumps sent on one day, "dumpSendConfirmed" keeps the user's agreement.
class Controller : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    ~Controller() override;

    // Installs the crash handler for this process, replacing an earlier one, and schedules the reports of the
    // dumps that earlier processes left (handled once the event loop runs). Returns the process's controller.
    static Controller* install(const QString& processType, const QStringList& arguments);
    // The process's controller, created on first use.
    static Controller* instance();

    // How the user is asked (with a title and a text) whether a dump may be sent; true for yes. A program
    // without a desktop of its own sets none, and then only a dump the user agreed to send before is sent.
    using ConsentQuestion = std::function<bool(const QString& title, const QString& text)>;
    void setConsentQuestion(ConsentQuestion question);

    // The release channel's name and where its crash reports go.
    void setReleaseChannel(const QString& name, const QUrl& crashReportUrl);

    QString dumpFolderPath() const;
    bool isHandlerInstalled() const;

public slots:
    // Reports go to the channel's receiver and name its release channel; the client follows a change of the
    // channel.
    void setUpdateChannel(UpdateChannelSwitchFile::CPtr updateChannel);

signals:
    // The dumps found at install() have been handled (or another process of the user handles them).
    void pendingDumpsHandled();

private slots:
    void handlePendingDumps();

private:
    Controller();

    void installHandler();
    // The file named after the update-channel option, as the command line holds it; empty without one.
    static QString updateChannelFileName(const QStringList& arguments);
    void handleNextDump();
    // False when the dump needs no further work here; true when its upload runs.
    bool handleDump(const QString& dumpFile);
    bool withinDailyLimit() const;
    void countSentDump();
    bool askUser();
    void startUpload(const QString& dumpFile, const QByteArray& content, const CrashDump& dump);
    void finishUpload();

    QString m_releaseChannelName;
    QUrl m_crashReportUrl;
    QDateTime m_installTime;
    QDateTime m_startupTime;
    QString m_processType;
    std::unique_ptr<CrashDumpFolder> m_dumpFolder;
    bool m_handlerInstalled = false;
    bool m_askUser = true;
    bool m_askInConsoleSession = false;
    ConsentQuestion m_consentQuestion;

    bool m_handling = false;
    QStringList m_pendingDumps;
    QPointer<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_upload;
    QString m_uploadFile;
    QString m_uploadUuid;
};

}
