#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// Debian's nginx serving a folder over plain HTTP (or HTTPS) on a free loopback port: a real file server that no one
// here wrote, for checking clients against. It runs in the foreground as a child of the test with a configuration, logs
// and temporary files of its own, so it needs no root and touches nothing outside its folder.
class NginxServer
{
public:
    // The nginx program, or empty when it is not installed.
    static QString program();

    explicit NginxServer(const QString& root);
    // Stops the server.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Serves HTTPS with the certificate and key (PEM files) instead of plain HTTP; before start().
    void useTls(const QString& certificatePath, const QString& keyPath);

    // Starts it on the port (a free one when it is 0) and waits until it takes connections; false with the
    // reason in error() when it does not.
    bool start(quint16 port = 0);
    QString error() const { return m_error; }

    QUrl url(const QString& path) const;
    // The folder of its configuration, logs and temporary files, removed with the object: a program that may end
    // without its destructors (on a signal) removes it itself.
    QString folder() const { return m_folder.path(); }

private:
    bool startOnPort(quint16 port);

    QString m_root;
    QTemporaryDir m_folder;
    // nginx goes with the program that started it, even when that program is killed.
    class ParentBoundProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };
    ParentBoundProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    QString m_certificatePath;
    QString m_keyPath;
};
