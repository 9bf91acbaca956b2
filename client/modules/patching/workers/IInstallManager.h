#pragma once

#include "client/modules/patching/FailureReason.h"

#include <QObject>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

// Installs the prerequisites a game's configuration names; the outcome comes as a signal, once per request.
class IInstallManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // afterFullRepair runs the installers again that the settings record as installed.
    virtual void install(IGame* game, bool afterFullRepair) = 0;
    // Whether any game's installation runs.
    virtual bool isInstalling() = 0;

signals:
    void installationCompleted(const IGame* game);
    void installationFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void installationProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
};

}
