#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class EnvironmentSwitchFile;
class TestPlatformServer;

// A game of the development platform's catalogue: its product data, its configuration, and its builds, whose
// files are made when the object is (the same bytes on every start, so that an installation made in one run
// stays intact in the next). Each build after the first changes one file of the one before and adds and removes
// one, so that an update to it has a changed file (a delta where one exists, the whole file otherwise), a new file
// and a removed file.
class SampleGame
{
public:
    struct File
    {
        QString name;
        QByteArray content;
    };

    struct Build
    {
        int id = 0;
        QList<File> files;
    };

    // The first game of the catalogue, whose ids these are, and its first build.
    static const QString platformGameId;
    static const QString internalName;
    static const int buildId;
    // The branch that a game without a stored branch selects.
    static const QString branch;
    // A second branch that always serves the newest build, for branch switches.
    static const QString betaBranch;

    // The games of the catalogue, in the order the page lists them: "Sample Game" with builds 1 and 2, and
    // "Second Sample" with build 1. A program given replaces the first game's start script in all its builds.
    static QList<SampleGame> catalogue(const QByteArray& firstGameProgram = QByteArray());

    // The first game of the catalogue.
    SampleGame();

    QString id() const { return m_platformGameId; }
    QString name() const { return m_internalName; }
    QString displayName() const { return m_displayName; }
    const QList<Build>& builds() const { return m_builds; }
    QStringList branches() const { return { branch, betaBranch }; }
    // The names of the platform's prerequisite installers that the game needs (its configuration's "redist" list).
    QStringList prerequisites() const { return m_prerequisites; }
    void setPrerequisites(const QStringList& names) { m_prerequisites = names; }

    QJsonObject productData() const;
    QJsonObject configuration() const;
    // The whole build, file by file.
    QJsonObject installationManifest(int buildId) const;
    // From the build before to this one: changed files as deltas where the content folder holds one for them
    // (deltaSize, -1 when there is none), as whole files otherwise.
    QJsonObject updateManifest(int buildId, const std::function<qint64(const QString& deltaPath)>& deltaSize) const;

    // Where a build's file, and the delta that makes it from the build before, lie relative to the patch base.
    QString patchPath(int buildId, const QString& file) const;
    QString deltaPath(int buildId, const QString& file) const;

    // Puts the game on the server where the environment sends the client, with its first `publishedBuilds` builds
    // (at least one) published: the platform API's answers below its API base (each branch's configuration, the
    // newest published build on the default branch and the newest build on the beta branch, with their
    // manifests), the product data in the file store, an accepting event dispatcher. The files and the list of
    // prerequisite installers are not served here.
    void serveOn(TestPlatformServer& server,
        const EnvironmentSwitchFile& environment,
        int publishedBuilds,
        const std::function<qint64(const QString& deltaPath)>& deltaSize) const;

private:
    SampleGame(const QString& gameId,
        const QString& name,
        const QString& displayName,
        const QString& installFolder,
        const QList<Build>& builds);

    const Build* build(int buildId) const;

    QString m_platformGameId;
    QString m_internalName;
    QString m_displayName;
    QString m_installFolder;
    QList<Build> m_builds;
    QStringList m_prerequisites;
};
