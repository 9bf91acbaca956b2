#pragma once

#include "client/modules/update/IUpdateModule.h"

#include <QPointer>
#include <QVariantMap>

class NetworkManager;

namespace Update {
class ClientUpdater;
class FrontendUpdater;
class Updater;
}

// Decides on "clientversioninfo.json" of the update channel whether the client program or its web UI package
// changes before the client loads, and hands the work to one updater. Every check ends in an outcome signal: a
// version record that cannot be fetched or is no JSON object offering a client version, a decision that names
// no file to fetch, and any exception during the check are update failures (updateFailed, after the exception
// signal for an exception), never a decision taken on empty values.
class UpdateModule : public IUpdateModule
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    using IUpdateModule::IUpdateModule;

    void checkForUpdate() override;
    Update::UpdateInfo updateInfo() const override { return m_updateInfo; }

    // The version of the web UI package the client loads: that of the user's own package when it is newer than
    // the shipped one, else the machine's record of the shipped one.
    QString frontendVersion();
    // Whether the offered package is older than the one the client ships.
    bool isBelowShippedPackage(const QString& offered);

    Update::Updater* updater() const { return m_updater.data(); }

public slots:
    void onClientVersionInfoAvailable(const QVariantMap& clientVersionInfo);

protected:
    // The updaters a decision starts; a test may give them other places or means.
    virtual Update::ClientUpdater* createClientUpdater();
    virtual Update::FrontendUpdater* createFrontendUpdater();

private:
    void startVersionInfoDownload();
    void startClientUpdate();
    void startFrontendUpdate();
    void startUpdater(Update::Updater* updater);
    // Runs a step of the check under the module's error convention; a step that throws ends the check as failed.
    template <typename Step> void runGuarded(Step&& step);
    QUrl updateBaseUrl() const;
    NetworkManager* networkManager() const;

    Update::UpdateInfo m_updateInfo;
    QPointer<Update::Updater> m_updater;
};
