#pragma once

#include "tests/common/TestPlatformServer.h"
#include "tools/devplatform/SampleGame.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class EnvironmentSwitchFile;
class NginxServer;

// The development platform: the platform API, file stores and event dispatcher of an environment on one
// loopback port with the catalogue of sample games, and the games' build files (and the xdelta3 deltas between
// builds) in a content folder, served either on the same port or on a port of their own by nginx (or, where
// nginx is not installed, by the platform itself).
//
// Besides the platform API it answers the development page on the same origin (with CORS open to any page):
//   GET  /dev/catalogue                 {"games": [{"gameId", "internalName", "displayName", "branches",
//                                        "latestBuild", "newestBuild"}]}
//   POST /dev/login                     form or JSON {"email", "password"}: 200 {"email", "token", "userUuid",
//                                        "gameAccounts": {<gameId>: {"id", "displayName", "gameId",
//                                        "serverName"}}}; 401 when either is empty
//   POST /dev/publish/<internal name>   publishes the game's next build on its default branch (a newer build
//                                        appears): 200 {"game", "build"}; 409 when there is none
//   GET  /dev/scenario                  with a scenario file only: the file as it is now (the page's next step,
//                                        {"step", "do", ...}), 204 while there is none; 404 without a scenario file
//   GET  /dev/prerequisites/<file>      with an administrator prerequisite only: the installer, and beside it
//                                        "<file>.sig", its signature
//   POST /dev/content/outage            form or JSON {"seconds"} (1 to 60): the files' server stops (connections
//                                        to it are refused, those under way are cut) and serves again after that
//                                        many seconds: 200 {"seconds"} once it has stopped; 400 for another number;
//                                        409 unless nginx serves the files on their own port, or while an outage
//                                        lasts
//
// With an administrator prerequisite (a signed program, zk_dev_prerequisite as a rule) the second game of the
// catalogue needs it installed: the platform's list of prerequisite installers names it, flagged as needing
// administrator rights, with its start parameters the path of the record it appends to (prerequisiteRecord()).
class DevPlatform
{
public:
    struct Options
    {
        quint16 port = 0;
        // Where the build files are written; a temporary folder when empty.
        QString contentFolder;
        // The files' own port; 0 serves them on the platform's port.
        quint16 contentPort = 0;
        // The builds of each game that are published at the start (at least the first).
        int publishedBuilds = 1;
        // The rate at which the platform itself sends files (not nginx); 0: as fast as it can.
        qint64 contentBytesPerSecond = 0;
        // A program that replaces the first game's start script (a test game, say); none when null.
        QByteArray firstGameProgram;
        // A file whose content the development page fetches as its next scripted step; none when empty.
        QString scenarioFile;
        // A signed program that the second game needs installed with administrator rights; none when empty.
        QString adminPrerequisite;
    };

    // The name of the administrator prerequisite in the platform's list and the game's configuration.
    static const QString adminPrerequisiteName;

    DevPlatform(const EnvironmentSwitchFile& environment, const Options& options);
    ~DevPlatform();
    DevPlatform(const DevPlatform&) = delete;
    DevPlatform& operator=(const DevPlatform&) = delete;

    // Writes the content, starts its server and listens; false with the reason in error() when something fails.
    bool start();
    QString error() const { return m_error; }
    QUrl origin() const { return m_server.origin(); }
    // For more than the games, such as the client's update channel.
    TestPlatformServer& server() { return m_server; }
    // Where the files are served, and by what ("nginx" or "platform").
    QUrl contentOrigin() const { return m_contentOrigin; }
    QString contentServer() const { return m_contentServer; }
    // Where the administrator prerequisite records its runs, a line each ("uid=<real> euid=<effective>"); empty
    // without one.
    QString prerequisiteRecord() const;

    // Publishes the game's next build; its id, or 0 when the game has none.
    int publishNextBuild(const QString& internalName);
    // On the main thread: stops the files' server for that long; false when it is not nginx on a port of its
    // own, or is stopped already.
    bool beginContentOutage(int seconds);

private:
    bool writeContent();
    bool serveContent();
    void serveFiles(TestHttpServer& http, const QUrl& base) const;
    void serveDevelopmentApi();
    bool servePrerequisites();
    qint64 deltaSize(const QString& path) const;
    QString contentPath(const QString& path) const;

    const EnvironmentSwitchFile& m_environment;
    Options m_options;
    QList<SampleGame> m_games;
    TestPlatformServer m_server;
    QTemporaryDir m_temporaryContent;
    QString m_content;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<TestHttpServer> m_contentHttp;
    QUrl m_contentOrigin;
    QString m_contentServer;
    QString m_error;
    mutable QMutex m_mutex;
    // Internal name -> the number of its builds that are published.
    QHash<QString, int> m_published;
    // The tokens handed out at logins -> the user each belongs to.
    QHash<QString, QString> m_users;
};
