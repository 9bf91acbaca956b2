#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class EnvironmentSwitchFile;
class TestPlatformServer;

// The one game of the development platform's catalogue: its product data, its configuration, and one build
// whose files are made when the object is (the same bytes on every start, so that an installation made in one
// run stays intact in the next).
class SampleGame
{
public:
    static const QString platformGameId;
    static const QString internalName;
    // The branch that a game without a stored branch selects.
    static const QString branch;
    static const int buildId;

    SampleGame();

    QJsonObject productData() const;
    QJsonObject configuration() const;
    QJsonObject installationManifest() const;

    // Puts the game on the server where the environment sends the client: the platform API's answers below its
    // API base, the product data and the redistributables list in its file stores, the build's files below its
    // patch base, and an accepting event dispatcher.
    void serveOn(TestPlatformServer& server, const EnvironmentSwitchFile& environment) const;

private:
    struct File
    {
        QString name;
        QByteArray content;
    };

    // Where the file lies relative to the patch base.
    static QString patchPath(const File& file);

    QList<File> m_files;
};
