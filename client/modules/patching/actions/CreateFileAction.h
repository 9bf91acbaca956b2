#pragma once

#include "client/modules/patching/actions/NetworkAction.h"

#include <QFutureWatcher>
#include <QNetworkReply>

#include <atomic>
#include <functional>
#include <memory>

namespace Modules::Patching {

// Puts the entry's file in place by download, unless a file with the entry's size and SHA-1 is already there; an
// existing file of the user's own configuration is never replaced. Looking at the existing file (hashing it
// included) runs on the global thread pool; the download runs on the main thread.
class CreateFileAction : public NetworkAction
{
    Q_OBJECT
public:
    explicit CreateFileAction(QObject* parent = nullptr);
    ~CreateFileAction() override;

    void execute() override;
    void pause() override;
    bool canPauseImmediately() const override;
    qint64 totalBytes() const override;

    // The URL does not come from a manifest (the game's client icon from the platform's product data): it is
    // used as it is, http or https.
    void setUrlIsTrusted(bool trusted);
    // For a file whose size the entry does not give: the most the download may write (0: no bound).
    void setMaximumSize(qint64 bytes);

protected:
    // A further test, on a pool thread, that keeps an existing file of the right kind at the confined path
    // without a download. None by default.
    using KeepTest = std::function<bool(const QString& path)>;
    virtual KeepTest keepTest() const;
    // The file is now in place by download.
    virtual void onFileDownloaded(const QString& path);

private:
    struct Inspection
    {
        enum Outcome { Failed, Keep, Fetch, Cancelled };
        Outcome outcome = Failed;
        QString path;
        int logLevel = 0;
        QString logText;
        bool readOnlyCleared = false;
    };

    void inspect();
    void onInspected();
    void startDownload(const QString& path);
    void onDownloadCompleted();
    void onDownloadFailed(int clientCode, QNetworkReply::NetworkError networkCode, const QString& message);

    bool m_paused = false;
    bool m_urlIsTrusted = false;
    qint64 m_maximumSize = 0;
    bool m_readOnlyCleared = false;
    QString m_targetPath;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QFutureWatcher<Inspection> m_inspection;
};

}
