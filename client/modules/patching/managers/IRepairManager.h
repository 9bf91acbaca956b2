#pragma once

#include "client/modules/patching/FailureReason.h"

#include <QObject>
#include <QVariantMap>

class IGame;

namespace Modules::Patching {

// Repairs installed games: a full repair re-creates every file of the latest build and runs the prerequisites'
// installers again; a quick repair verifies the installed files' sizes and repairs those that failed, or, for a
// game whose build is not known, checks every file of the latest build by its content. Both report through the
// repair signals; the verification signals are declared for listeners.
class IRepairManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void startFullRepair(IGame* game) = 0;
    virtual void startQuickRepair(IGame* game) = 0;
    // Act on the game's repair, or on its verification while a quick repair verifies.
    virtual void pause(IGame* game) = 0;
    virtual void resume(IGame* game) = 0;
    virtual void abort(IGame* game) = 0;
    // The game's files are being repaired (not verified).
    virtual bool isRepairing(IGame* game) = 0;
    // A quick repair of the game verifies its files.
    virtual bool isVerifying(IGame* game) = 0;

signals:
    void repairStarted(const IGame* game);
    void repairPaused(const IGame* game);
    void repairProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void repairCompleted(const IGame* game);
    void repairFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
    void verificationProgressChanged(const IGame* game, qlonglong current, qlonglong total, qlonglong speed);
    void verificationCompleted(const IGame* game);
    void verificationFailed(const IGame* game, FailureReason::Reason reason, QVariantMap messageValues = QVariantMap());
};

}
