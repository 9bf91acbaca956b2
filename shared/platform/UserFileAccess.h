#pragma once

#include "shared/platform/UserAccount.h"

#include <functional>

// File work that a root service does for a user, done with that user's rights: the kernel then decides what
// the work may open, create or replace exactly as it would for the user's own programs. A link that the user
// planted in the user's folders leads only where the user may go, and every file the work creates belongs to
// the user.
//
// The work runs on a thread of its own whose file-system user and group ids and supplementary groups are the
// account's; with a file-system user id other than 0 the kernel takes from that thread root's rights to pass
// over file permissions and ownership. The rest of the process keeps its ids throughout.
//
// Temporary files of the work (QTemporaryFile, QSettings' lock files) need folders the user may write: the
// process's temporary folder has to be one that everybody may write, as /tmp is.
namespace UserFileAccess {

// Runs the work with the account's rights and returns when it has finished. When this process runs as the
// account's user already, the work runs on the calling thread. False, with the work not run, when the thread
// could not take the account's ids (an invalid account, or a process that is neither root nor that user).
// An exception of the work reaches the caller.
bool run(const UserAccount& account, const std::function<void()>& work);

}
