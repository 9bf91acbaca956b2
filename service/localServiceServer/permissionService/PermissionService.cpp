#include "service/localServiceServer/permissionService/PermissionService.h"

#include "shared/exceptions/Exception.h"
#include "shared/logging/Logging.h"
#include "shared/platform/ProcessTable.h"
#include "shared/platform/StatePaths.h"
#include "shared/platform/UserAccount.h"
#include "shared/utils/FileUtils.h"
#include "shared/utils/ForbiddenFolders.h"
#include "shared/utils/GameFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZKService {

namespace {

const QString createFailedMessage = QStringLiteral("Could not create directory %1");
const QString removeFailedMessage = QStringLiteral("Could not remove directory %1");
const QString noIdentifierMessage = QStringLiteral("Could not generate valid SID for USER group.\nError message: %1");
const QString noObjectMessage = QStringLiteral("Could not find object to set permissions to");
const QString refusedMessage = QStringLiteral("Access to %1 may not be granted to the caller");
const QString readFailedMessage
    = QStringLiteral("Could not fetch DACLs on the current object.\nError Code: %1\nError message: %2");
const QString mergeFailedMessage
    = QStringLiteral("Could not set the new permissions on the old DACL.\nError Code: %1\nError message: %2");
const QString writeFailedMessage
    = QStringLiteral("Could not set the new DACL on the new object.\nError Code: %1\nError message: %2");
const QString setFailedMessage = QStringLiteral("Could not set object permission");
const QString grantingMessage = QStringLiteral("Granting GENERIC_ALL permissions for object %1 to USER Group.");

// Folders the service makes: the caller owns them and may change the mode as it likes.
constexpr mode_t createdFolderMode = 0755;
// The machine's game folder and the folders above it that the service makes: root's, and only root may change
// what is in them.
constexpr mode_t machineFolderMode = 0755;
constexpr mode_t writableByOthers = S_IWGRP | S_IWOTH;

// The user the service acts for.
struct Caller
{
    uid_t userId = 0;
    gid_t groupId = 0;
    QString name;
    QString home;
};

Caller callerFor(uid_t userId)
{
    Caller caller;
    caller.userId = userId;
    caller.groupId = gid_t(-1);
    const UserAccount account = UserAccount::fromUserId(userId);
    if (account.isValid()) {
        caller.groupId = gid_t(account.groupId());
        caller.name = account.name();
        caller.home = account.homeDirectory();
    }
    return caller;
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(other.m_fd)
    {
        other.m_fd = -1;
    }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Why an object cannot be reached for the caller.
struct Refusal
{
    QString reason;
    // The object (or a folder on the way) does not exist; nothing else is wrong.
    bool missing = false;
};

struct Opened
{
    Descriptor descriptor;
    struct stat info = {};
};

QString machineGameRoot()
{
    return FileUtils::resolvedPath(StatePaths::machineGameFolder());
}

// Whether the service may make the folder of that name directly in the root for the caller. In the machine's game
// folder a user gets only the folder of the user's own name: any other name there may be the one another user's
// installation needs.
bool isOwnPlace(const QString& root, const QString& name, const Caller& caller)
{
    return root != machineGameRoot() || root + QLatin1Char('/') + name == GameFolders::machineUserFolder(caller.name);
}

// Opens one step below the folder without following a link; the object itself, not what it would lead to.
Descriptor openStep(int folder, const QByteArray& name)
{
    return Descriptor(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// Opens a folder that was canonical a moment ago, step by step without following a link: a link on the way now
// means somebody changed it meanwhile, and the folder is refused.
Descriptor openCanonicalFolder(const QString& folder)
{
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString& name : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Descriptor next = openStep(current.get(), QFile::encodeName(name));
        struct stat info = {};
        if (!next.isValid() || ::fstat(next.get(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw Refusal { QStringLiteral("the folder %1 changed").arg(folder) };
        current = std::move(next);
    }
    return current;
}

// Opens the object at the path for the caller (making the missing folders when create is set), or throws
// Refusal. See the class comment for the rules.
Opened openForCaller(const QString& path, const Caller& caller, bool create)
{
    if (path.isEmpty())
        throw Refusal { QStringLiteral("no path"), true };
    if (!QDir::isAbsolutePath(path))
        throw Refusal { QStringLiteral("%1 is not an absolute path").arg(path) };
    const QStringList given = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (given.contains(QStringLiteral(".")) || given.contains(QStringLiteral("..")))
        throw Refusal { QStringLiteral("%1 steps through \".\" or \"..\"").arg(path) };

    const ForbiddenFolders forbidden(ForbiddenFolders::defaultPlaces(caller.home));
    if (forbidden.judge(path) != ForbiddenFolders::Allowed)
        throw Refusal { QStringLiteral("%1 is a forbidden folder").arg(path) };

    const QString resolved = FileUtils::resolvedPath(path);
    QString root;
    for (const QString& candidate : GameFolders::allowedRoots(caller.userId, caller.home)) {
        if (resolved != candidate && ForbiddenFolders::isAtOrBelow(resolved, candidate))
            root = candidate;
    }
    if (root.isEmpty())
        throw Refusal { QStringLiteral("%1 is not below the caller's home or the game folder").arg(path) };

    // The part below the root must be the path's own last components, reached through a head that leads to
    // the root: otherwise a link on the way took the path there.
    const QStringList tail = resolved.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList head = given.mid(0, given.size() - tail.size());
    if (given.size() < tail.size() || given.mid(head.size()) != tail
        || FileUtils::resolvedPath(QLatin1Char('/') + head.join(QLatin1Char('/'))) != root)
        throw Refusal { QStringLiteral("%1 leads through a symbolic link").arg(path) };

    Descriptor current = openCanonicalFolder(root);
    struct stat info = {};

    for (int i = 0; i < tail.size(); ++i) {
        const QByteArray name = QFile::encodeName(tail.at(i));
        const bool last = i == tail.size() - 1;
        Descriptor next = openStep(current.get(), name);
        bool created = false;
        if (!next.isValid() && errno == ENOENT) {
            if (!create)
                throw Refusal { QStringLiteral("%1 does not exist").arg(path), true };
            if (i == 0 && !isOwnPlace(root, tail.at(i), caller))
                throw Refusal {
                    QStringLiteral("%1 is not the caller's own folder in the game folder").arg(tail.at(i))
                };
            // Somebody may have made it meanwhile: then it is judged like any folder that was there.
            const int made = ::mkdirat(current.get(), name.constData(), createdFolderMode);
            if (made != 0 && errno != EEXIST)
                throw Refusal { QStringLiteral("%1 cannot be made: %2")
                                    .arg(tail.at(i), QString::fromLocal8Bit(std::strerror(errno))) };
            created = made == 0;
            next = openStep(current.get(), name);
        }
        if (!next.isValid() || ::fstat(next.get(), &info) != 0)
            throw Refusal {
                QStringLiteral("%1 cannot be opened: %2").arg(tail.at(i), QString::fromLocal8Bit(std::strerror(errno)))
            };
        if (S_ISLNK(info.st_mode))
            throw Refusal { QStringLiteral("%1 is a symbolic link").arg(tail.at(i)) };
        if ((!last || create) && !S_ISDIR(info.st_mode))
            throw Refusal { QStringLiteral("%1 is not a folder").arg(tail.at(i)) };
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            throw Refusal { QStringLiteral("%1 is neither a file nor a folder").arg(tail.at(i)) };
        if (created && info.st_uid != caller.userId) {
            // Only the empty folder made here is given away: the caller may rename what lies in its own folder,
            // and so put another folder (another user's) at the name between the making and the opening.
            if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 2)
                throw Refusal { QStringLiteral("%1 was replaced while it was being made").arg(tail.at(i)) };
            if (::fchownat(next.get(), "", caller.userId, caller.groupId, AT_EMPTY_PATH) != 0
                || ::fstat(next.get(), &info) != 0)
                throw Refusal { QStringLiteral("%1 cannot be given to the caller").arg(tail.at(i)) };
        }
        if (info.st_uid != caller.userId)
            throw Refusal { QStringLiteral("%1 belongs to another user").arg(tail.at(i)) };
        current = std::move(next);
    }
    return Opened { std::move(current), info };
}

struct AccessList
{
    explicit AccessList(acl_t list = nullptr)
        : list(list)
    {
    }
    ~AccessList()
    {
        if (list)
            ::acl_free(list);
    }
    AccessList(const AccessList&) = delete;
    AccessList& operator=(const AccessList&) = delete;
    acl_t list;
};

// Gives the user every right in the list: its own entry, replaced if there is one, and the mask that lets it
// count. False with errno set when the list cannot be changed.
bool grantUser(acl_t* list, uid_t userId)
{
    acl_entry_t entry = nullptr;
    bool found = false;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(*list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0)
            return false;
        if (tag != ACL_USER)
            continue;
        auto* qualifier = static_cast<uid_t*>(::acl_get_qualifier(entry));
        found = qualifier && *qualifier == userId;
        if (qualifier)
            ::acl_free(qualifier);
        if (found)
            break;
    }
    if (!found) {
        if (::acl_create_entry(list, &entry) != 0 || ::acl_set_tag_type(entry, ACL_USER) != 0
            || ::acl_set_qualifier(entry, &userId) != 0)
            return false;
    }
    acl_permset_t permissions = nullptr;
    return ::acl_get_permset(entry, &permissions) == 0 && ::acl_clear_perms(permissions) == 0
        && ::acl_add_perm(permissions, ACL_READ | ACL_WRITE | ACL_EXECUTE) == 0
        && ::acl_set_permset(entry, permissions) == 0 && ::acl_calc_mask(list) == 0;
}

// Makes the machine's game folder and the missing folders between the system's root and it, root's with
// machineFolderMode. Each of them that exists must be a folder of root's that nobody else may change (no link):
// otherwise somebody else could move the users' game folders around, and the game folder is not used.
bool ensureMachineGameFolder(QString* reason)
{
    const QString root = FileUtils::resolvedPath(StatePaths::systemRoot());
    const QString folder = QDir::cleanPath(StatePaths::machineGameFolder());
    if (root.isEmpty() || !ForbiddenFolders::isAtOrBelow(folder, root) || folder == root) {
        *reason = QStringLiteral("%1 is not below the system's root").arg(folder);
        return false;
    }
    Descriptor current(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current.isValid()) {
        *reason = QStringLiteral("%1 cannot be opened").arg(root);
        return false;
    }
    for (const QString& name : folder.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray encoded = QFile::encodeName(name);
        Descriptor next = openStep(current.get(), encoded);
        if (!next.isValid() && errno == ENOENT) {
            if (::mkdirat(current.get(), encoded.constData(), machineFolderMode) != 0 && errno != EEXIST) {
                *reason
                    = QStringLiteral("%1 cannot be made: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno)));
                return false;
            }
            next = openStep(current.get(), encoded);
            struct stat made = {};
            // The umask may have taken bits away; the folder must be readable by everybody.
            if (next.isValid() && ::fstat(next.get(), &made) == 0 && S_ISDIR(made.st_mode) && made.st_uid == 0)
                // A descriptor opened only as a path takes no fchmod; its path does.
                ::chmod(ProcessTable::descriptorPath(next.get()).constData(), machineFolderMode);
        }
        struct stat info = {};
        if (!next.isValid() || ::fstat(next.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0
            || (info.st_mode & writableByOthers) != 0) {
            *reason = QStringLiteral("%1 is no folder of root's that only root may change").arg(name);
            return false;
        }
        current = std::move(next);
    }
    return true;
}

// Removes the caller's empty folder strictly below the machine's game folder, which the caller may not remove
// where its parent is root's. The parent is reached like any folder of the caller's (no link on the way, every
// step the caller's); the kernel removes only an empty folder and never follows a link at the last step, so
// nothing that changes meanwhile makes the service remove anything but an empty folder the caller could have
// put there. Throws Refusal.
void removeEmptyFolder(const QString& path, const Caller& caller)
{
    const QString root = machineGameRoot();
    const QString parent = QFileInfo(path).path();
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    if (root.isEmpty() || QDir::cleanPath(path) != path || FileUtils::resolvedPath(path) != path
        || !ForbiddenFolders::isAtOrBelow(path, root) || path == root)
        throw Refusal { QStringLiteral("%1 is not below the game folder").arg(path) };
    const Descriptor folder
        = parent == root ? openCanonicalFolder(root) : openForCaller(parent, caller, false).descriptor;
    struct stat info = {};
    if (::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw Refusal { QStringLiteral("%1 does not exist").arg(path), true };
    if (!S_ISDIR(info.st_mode))
        throw Refusal { QStringLiteral("%1 is not a folder").arg(path) };
    if (info.st_uid != caller.userId)
        throw Refusal { QStringLiteral("%1 belongs to another user").arg(path) };
    if (::unlinkat(folder.get(), name.constData(), AT_REMOVEDIR) != 0)
        throw Refusal {
            QStringLiteral("%1 cannot be removed: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))
        };
}

QString errorText(const QString& message, int error)
{
    return message.arg(uint(error)).arg(QString::fromLocal8Bit(std::strerror(error)));
}

}

PermissionService::PermissionService(QObject* parent)
    : BaseService(parent)
{
    // The client offers the game folder only when it exists.
    makeMachineGameFolder();
    addServiceMethod(QStringLiteral("grantFullAccessPermissions"),
        { { QStringLiteral("objectPath"), QMetaType::QString } },
        [this](const Call& call) {
            grantFullAccessPermissions(call.request, call.arguments.at(0).toString());
            return QVariant();
        });
    addServiceMethod(QStringLiteral("createDirectory"),
        { { QStringLiteral("directory"), QMetaType::QString } },
        [this](const Call& call) {
            createDirectory(call.request, call.arguments.at(0).toString());
            return QVariant();
        });
    addServiceMethod(QStringLiteral("removeEmptyDirectory"),
        { { QStringLiteral("directory"), QMetaType::QString } },
        [this](const Call& call) {
            removeEmptyDirectory(call.request, call.arguments.at(0).toString());
            return QVariant();
        });
}

QString PermissionService::machineGameFolder()
{
    return StatePaths::machineGameFolder();
}

bool PermissionService::makeMachineGameFolder()
{
    QString reason;
    if (ensureMachineGameFolder(&reason))
        return true;
    LOG_USE_LOGGER("PermissionService");
    LOG_WARN("The game folder %1 is not used: %2", machineGameFolder(), reason);
    return false;
}

QString PermissionService::whyNotInstallable(uint userId, const QString& path)
{
    // The path as every client compares it: any other spelling of a game folder is refused.
    if (QDir::cleanPath(path) != path || FileUtils::resolvedPath(path) != path)
        return QStringLiteral("%1 is not a canonical path").arg(path);
    try {
        openForCaller(path, callerFor(uid_t(userId)), false);
    } catch (const Refusal& refusal) {
        // A folder that is not there yet is judged by the part that is: the service would create the rest.
        if (!refusal.missing || path.isEmpty())
            return refusal.reason;
    }
    return QString();
}

void PermissionService::createDirectory(const JsonRpcServiceRequest& request, const QString& directory)
{
    try {
        const Caller caller = callerFor(uid_t(callerSessionId(request)));
        try {
            makeMachineGameFolder();
            openForCaller(directory, caller, true);
        } catch (const Refusal& refusal) {
            LOG_WARN("Not creating %1 for user %2: %3", directory, caller.userId, refusal.reason);
            respondError(1, createFailedMessage.arg(directory));
        }
    } catch (const Exception& error) {
        LOG_WARN("Not creating %1: %2", directory, error.message());
        respondError(1, createFailedMessage.arg(directory));
    }
}

void PermissionService::removeEmptyDirectory(const JsonRpcServiceRequest& request, const QString& directory)
{
    try {
        const Caller caller = callerFor(uid_t(callerSessionId(request)));
        try {
            removeEmptyFolder(directory, caller);
        } catch (const Refusal& refusal) {
            LOG_WARN("Not removing %1 for user %2: %3", directory, caller.userId, refusal.reason);
            respondError(1, removeFailedMessage.arg(directory));
        }
    } catch (const Exception& error) {
        LOG_WARN("Not removing %1: %2", directory, error.message());
        respondError(1, removeFailedMessage.arg(directory));
    }
}

void PermissionService::grantFullAccessPermissions(const JsonRpcServiceRequest& request, const QString& objectPath)
{
    LOG_INFO(grantingMessage, objectPath);
    Caller caller;
    try {
        caller = callerFor(uid_t(callerSessionId(request)));
    } catch (const Exception& error) {
        respondError(5, noIdentifierMessage.arg(error.message()));
        return;
    }

    try {
        Opened object;
        try {
            object = openForCaller(objectPath, caller, false);
        } catch (const Refusal& refusal) {
            LOG_WARN("Not granting access to %1 for user %2: %3", objectPath, caller.userId, refusal.reason);
            respondError(5, refusal.missing ? noObjectMessage : refusedMessage.arg(objectPath));
            return;
        }
        // libacl reads and writes a default access list by path only; the descriptor's own path names exactly
        // the object that was opened, wherever it has moved since.
        const QByteArray descriptorPath = ProcessTable::descriptorPath(object.descriptor.get());

        AccessList access(::acl_get_file(descriptorPath.constData(), ACL_TYPE_ACCESS));
        if (!access.list) {
            respondError(5, errorText(readFailedMessage, errno));
            return;
        }
        if (!grantUser(&access.list, caller.userId)) {
            respondError(5, errorText(mergeFailedMessage, errno));
            return;
        }
        if (::acl_set_file(descriptorPath.constData(), ACL_TYPE_ACCESS, access.list) != 0) {
            respondError(5, errorText(writeFailedMessage, errno));
            return;
        }
        if (!S_ISDIR(object.info.st_mode))
            return;

        // What is created in the folder later takes its access list from the default one; a folder that has
        // none yet starts from its own access list.
        AccessList inherited(::acl_get_file(descriptorPath.constData(), ACL_TYPE_DEFAULT));
        if (!inherited.list) {
            respondError(5, errorText(readFailedMessage, errno));
            return;
        }
        if (::acl_entries(inherited.list) <= 0) {
            AccessList copy(::acl_dup(access.list));
            std::swap(inherited.list, copy.list);
        }
        if (!inherited.list || !grantUser(&inherited.list, caller.userId)) {
            respondError(5, errorText(mergeFailedMessage, errno));
            return;
        }
        if (::acl_set_file(descriptorPath.constData(), ACL_TYPE_DEFAULT, inherited.list) != 0)
            respondError(5, errorText(writeFailedMessage, errno));
    } catch (const Exception&) {
        respondError(1, setFailedMessage);
    } catch (const std::exception&) {
        respondError(1, setFailedMessage);
    }
}

}

#include "moc_PermissionService.cpp"
