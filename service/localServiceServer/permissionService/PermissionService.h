#pragma once

#include "service/localServiceServer/BaseService.h"
#include "shared/logging/ObjectLogContext.h"

namespace ZKService {

// Creates game folders and opens them up for the user who asks, as root.
//
// Only where a game may live (GameFolders): strictly below the caller's own home folder or below the machine-wide
// game folder (machineGameFolder(), which the service makes root's; nothing else is made beside it), and never in a
// folder that ForbiddenFolders forbids for that user. The path must be absolute, without "." or "..", and no part of it
// below that root may be a symbolic link: every step is taken from the open parent folder without following links, so a
// link put in place meanwhile is refused as well. Everything that exists below the root on the way must belong to the
// caller: a user never gains access to a folder, or a place in a folder, that the user could not already change.
//
// Directly in the machine's game folder the service creates only the caller's own folder
// (GameFolders::machineUserFolder); the caller's games go below it. A folder there that the caller already has
// stays the caller's to use. The caller's empty folders below the machine's game folder the service also removes,
// since the caller may not where the parent is root's (an uninstalled game's folder).
//
// A folder the service creates belongs to the caller (user and primary group). Granting full access gives the
// caller's user an access-list entry with every right, and on a folder also a default entry, so that what
// anybody creates in it later is the caller's to change too.
class PermissionService : public BaseService
{
    Q_OBJECT
    Q_CLASSINFO("serviceName", "PermissionService")
    ZK_NAMED_LOG_CONTEXT("PermissionService")

public:
    explicit PermissionService(QObject* parent = nullptr);

    // The machine-wide folder games may be installed below (StatePaths::machineGameFolder).
    static QString machineGameFolder();
    // Makes the machine's game folder, root's and readable by everybody (with the folders above it that are
    // missing below the system's root). False, logged, when it or a folder above it is no folder that only root
    // may change: then no game goes there.
    static bool makeMachineGameFolder();
    // Why the user may not have a game in the folder (empty when the user may): the rules above, for a folder
    // that exists or one that the service would create for the user. Also refused: a path in any other than
    // its clean form.
    static QString whyNotInstallable(uint userId, const QString& path);

private:
    void createDirectory(const JsonRpcServiceRequest& request, const QString& directory);
    void removeEmptyDirectory(const JsonRpcServiceRequest& request, const QString& directory);
    void grantFullAccessPermissions(const JsonRpcServiceRequest& request, const QString& objectPath);
};

}
