#pragma once

#include "client/modules/update/UpdateInfo.h"
#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class NetworkManager;

namespace Update {

class UpdateDownloader;

// Brings one update file into place and checks it, then applies it or leaves it for a later start. A file that
// is already there and valid is applied at once, whatever the decision's mandatory says: that is how an update
// downloaded at an earlier start takes effect. Otherwise the file is downloaded, continuing what an earlier
// attempt left; a complete file with the wrong SHA-512 is removed and downloaded once more from its start, and
// removed again when that fails too, so that no later start continues a file that can never become valid.
// Every start ends in exactly one of updateCompleted, updateFailed or the subclass's own outcome, after
// delayedUpdateDetected when the update may wait.
//
// The file never grows past the size the decision states (UpdateInfo::size), or past maximumFileSize() when it
// states none: a channel that sends more sends no file of ours. A decision that states more than
// maximumFileSize() fails before any download.
class Updater : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    virtual void setUpdateInfo(const UpdateInfo& info) { m_info = info; }
    virtual UpdateInfo updateInfo() const { return m_info; }
    // Where the channel's files are and how to fetch them.
    void setSource(const QUrl& baseUrl, NetworkManager* manager);

    virtual void start();
    virtual bool isDownloading() const;
    // Whether the update file exists and its content has the decision's hash, in either case of the hexadecimal
    // letters. The digest is taken from the opened file, never from a path looked up again.
    bool isUpdateFileValid();
    virtual QString updateFilePath() = 0;
    // The most an update file may hold: far above a setup program or a web UI package of this client.
    virtual qint64 maximumFileSize() const;

    // Makes the folder private to this user (0700, this user's, no link), creating it when missing; throws
    // Exceptions::IO::File::Write when it cannot be.
    static void ensurePrivateFolder(const QString& folder);

signals:
    void delayedUpdateDetected();
    void updateCompleted();
    void updateFailed();
    void progressChanged(Update::UpdateOperation operation, float progress);

public slots:
    virtual void downloadUpdate();
    virtual void onDownloadCompleted();
    virtual void onDownloadProgressChanged(qint64 downloadedBytes, qint64 totalBytes);
    virtual void applyUpdate() = 0;

protected:
    // Where the update file is fetched from, and with what.
    QUrl fileUrl() const;
    NetworkManager* networkManager() const { return m_manager; }

private:
    void startDownload();
    // The size the download may reach: the decision's, else the ceiling.
    qint64 sizeBound() const;
    void takeDownloadedFile();

    UpdateInfo m_info;
    QPointer<UpdateDownloader> m_downloader;
    QUrl m_baseUrl;
    NetworkManager* m_manager = nullptr;
    // Whether the file was already downloaded once more from its start in this run.
    bool m_downloadedAgain = false;
};

}
