#pragma once

#include "client/modules/patching/PatchingManifest.h"
#include "client/modules/patching/workers/PatchEntryExecutor.h"

namespace Modules::Patching {

// The base of the update and repair workers: every run also fetches the game's client icon, last, and the
// executor tells how much disk space a manifest still needs. The icon is a nicety: its failure is logged and
// never fails the run.
class UpdateEntryExecutor : public PatchEntryExecutor
{
    Q_OBJECT
public:
    explicit UpdateEntryExecutor(QObject* parent = nullptr);

    QString clientIconUrl() const;
    // The file the icon goes to; empty until set.
    QString clientIconPath() const;
    // The icon's URL from the game's product data and the file it goes to inside the installation folder.
    void setClientIcon(const QString& url, const QString& iconPath);
    // The URL alone: the worker takes the file from the installation module when it starts.
    void setClientIconUrl(const QString& url);

    // The bytes the manifest's work needs beyond what the files already there take, between 0 and the
    // manifest's total size. Only reads file sizes; safe to run on a pool thread.
    qint64 requiredDiskSpace(const PatchingManifest& manifest) const;

protected slots:
    void onActionFailed() override;

protected:
    void prepareActions(QList<Action*> actions) override;

private:
    QString m_clientIconUrl;
    QString m_clientIconPath;
    Action* m_iconAction = nullptr;
};

}
