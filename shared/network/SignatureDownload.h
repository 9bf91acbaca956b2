#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class Download;
class NetworkManager;

// Fetches the publisher's detached signature of a downloaded file, for a program that the launcher service will
// start with administrator rights: the file's URL with ".sig" appended to its path, into the signature file that
// belongs to the file (SignatureCheck::signatureFilePath). The signature file is replaced whole and only once the
// signature has arrived complete, and what it held before goes first: a fetch that fails leaves no signature, so
// that the service refuses the program as unsigned rather than judging it by a signature of another download.
// A signature larger than maximumSize is no signature of ours.
class SignatureDownload : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static constexpr qint64 maximumSize = 1024 * 1024;

    // Without a manager the download makes its own.
    SignatureDownload(
        const QUrl& fileUrl, const QString& filePath, NetworkManager* manager = nullptr, QObject* parent = nullptr);
    ~SignatureDownload() override;

    static QUrl signatureUrl(const QUrl& fileUrl);
    // Emits finished exactly once, never before start has returned.
    void start();

signals:
    // Whether the signature file is now in place; a failure is logged with its reason.
    void finished(bool fetched);

private:
    void onCompleted();
    void finish(bool fetched, const QString& failure = QString());

    QUrl m_url;
    QString m_signaturePath;
    NetworkManager* m_manager;
    QPointer<Download> m_download;
    bool m_finished = false;
};
