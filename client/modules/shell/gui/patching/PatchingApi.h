#pragma once

#include "client/modules/shell/gui/BaseApi.h"

#include <QString>
#include <QVariantMap>

namespace Gui::Patching {

// The page object "patchingService": the page's commands to install, adopt, update, repair, switch the branch
// of, pause, resume, abort and uninstall games. Each is handed on to the installation module, the processing
// queue or the game's state machine; the outcome reaches the page as game information of "gameService".
class PatchingApi : public BaseApi
{
    Q_OBJECT
public:
    // Published for the page; the slots use neither. Their key names are shared with the game information's
    // enumerations but not their numbers.
    enum class Operation : int {
        None = 0,
        Update = 1,
        Repair = 2,
        Download = 3,
        Installation = 4,
        Verification = 5,
    };
    Q_ENUM(Operation)

    enum class Status : int {
        None = 0,
        Running = 1,
        Paused = 2,
        Completed = 3,
        Failed = 4,
    };
    Q_ENUM(Status)

    explicit PatchingApi(QObject* parent = nullptr);

public slots:
    void startUpdate(const QVariantMap& gameDto);
    void startQuickRepair(const QVariantMap& gameDto);
    void startFullRepair(const QVariantMap& gameDto);
    void switchToBranch(const QVariantMap& gameDto);
    void abort(const QVariantMap& gameDto);
    void uninstallGame(const QVariantMap& gameDto);
    void installGame(const QVariantMap& gameDto, const QString& path);
    void addInstalledGame(const QVariantMap& gameDto, const QString& path);
    // Only while the game's machine can start processing.
    void forceStart(const QVariantMap& gameDto);
    void pause(const QVariantMap& gameDto);
    void resume(const QVariantMap& gameDto);
    // The whole queue, while a user is logged in.
    void pause();
    void resume();
    // Empties the queue and aborts the running job, logged in or not.
    void stopPatchingOperations();
};

}
