#pragma once

#include "client/modules/update/Updater.h"

#include <QString>

namespace Update {

// Updates the web UI package. The package the client ships lies in the application folder, which only root may
// change; an update goes into a folder of the user's own ("resources" in the user's application data folder,
// private to the user). So no user's update ever reaches the package another user's client loads, and the client
// never needs rights on its own folder. The version of the user's package is recorded beside it
// ("frontend.pak.version"); the shipped package's is the machine's "FrontendVersion".
//
// The client loads the newer of the two (activePackagePath), the shipped one when they are equal. A client update
// brings its own package: once the shipped package is newer than the user's, the user's goes with its version
// record, so that an older download never hides the package of the installed client.
//
// The swap: the downloaded "frontend.pak.update" is checked once more, from the open file, right before it is
// used; then it takes the name "frontend.pak" and the version is recorded as one step (AtomicFile::replaceBoth),
// which a client that ended half-way finishes or undoes before the package is read again. A failure leaves the
// previous package (or none, when there was none) in place with its version, and a "temp.pak" that a swap of an
// earlier client left behind goes.
class FrontendUpdater : public Updater
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    static const QString packageFileName;
    static const QString updateFileName;
    static const QString backupFileName;
    static const QString versionFileName;

    // The folder defaults to userPackageFolder().
    explicit FrontendUpdater(const QString& packageFolder = QString(), QObject* parent = nullptr);

    static QString userPackageFolder();
    // The package the client loads: the user's own when it is newer than the shipped one, else the shipped one.
    // Removes the user's package when the shipped one is newer. The folder defaults to userPackageFolder().
    static QString activePackagePath(
        const QString& shippedPackagePath, const QString& shippedVersion, const QString& packageFolder = QString());
    // The version of the package that activePackagePath chooses.
    static QString activePackageVersion(const QString& shippedVersion, const QString& packageFolder = QString());
    // The version of the user's package; empty when there is none (the shipped package's version is the
    // machine's "FrontendVersion").
    static QString userPackageVersion(const QString& packageFolder = QString());

    QString packageFolder() const { return m_packageFolder; }
    QString updateFilePath() override;

public slots:
    void applyUpdate() override;

private:
    // Whether the user's package is the newer one; removes it when the shipped one is newer.
    static bool usesUserPackage(const QString& shippedVersion, const QString& packageFolder);
    // The swap; throws Exceptions::IO::File::Write for a step that fails, with what is in place restored.
    void swapPackage();

    QString m_packageFolder;
};

}
