/*
 * Looks up one fixed account and prepares programs, folders and an environment for it, so that a
 * root process can start things under its ids. No state is kept here: each id comes from a new
 * lookup by accountName. whyCannotRun comes first, since wrapper and give depend on the root
 * rights and the account that it checks for. Files made by root become the account's through give,
 * while placeForOthers relies on permission bits instead.
 */
#include "tests/common/UnprivilegedUser.h"

#include "tests/common/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

namespace UnprivilegedUser {

const char accountName[] = "zktest";

namespace {

const passwd* account()
{
    // The entry lies in storage the C library owns and may overwrite at the next lookup, so
    // callers read it at once and neither keep nor free it.
    return ::getpwnam(accountName);
}

}

long userId()
{
    const passwd* entry = account();
    return entry ? long(entry->pw_uid) : -1;
}

long groupId()
{
    const passwd* entry = account();
    return entry ? long(entry->pw_gid) : -1;
}

QString whyCannotRun(const QString& program)
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can run a program as another user");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv is needed to drop root's rights");
    if (!account())
        return QStringLiteral("the %1 account is missing").arg(QLatin1String(accountName));
    if (!reachableByOthers(program))
        return QStringLiteral("the %1 account cannot run %2 from where it lies")
            .arg(QLatin1String(accountName), program);
    return QString();
}

QStringList wrapper()
{
    // Needs an existing account: without one both ids would be -1. Groups are cleared because
    // root's supplementary groups would otherwise stay with the program.
    return { QStringLiteral("setpriv"),
        QStringLiteral("--reuid=%1").arg(userId()),
        QStringLiteral("--regid=%1").arg(groupId()),
        QStringLiteral("--clear-groups") };
}

bool reachableByOthers(const QString& path)
{
    // Walks from the file up to the root, which itself is not checked: /opt/a/probe tests the
    // probe, then /opt/a, then /opt. A missing entry has no permissions and gives false.
    for (QString entry = QFileInfo(path).absoluteFilePath(); entry != QStringLiteral("/");
         entry = QFileInfo(entry).path()) {
        if (!(QFileInfo(entry).permissions() & QFileDevice::ExeOther))
            return false;
    }
    return true;
}

bool give(const QString& path)
{
    const passwd* entry = account();
    return entry && ::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid) == 0;
}

QString placeForOthers(const QString& program, const QString& folder)
{
    const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(copy);
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, open) || !QFile::copy(program, copy)
        || !QFile::setPermissions(copy, open))
        return QString();
    return copy;
}

bool makeHome(const QString& folder, QProcessEnvironment* environment)
{
    const QString temporary = folder + QStringLiteral("/tmp");
    const QString runtime = folder + QStringLiteral("/runtime");
    if (!QDir().mkpath(temporary) || !QDir().mkpath(runtime))
        return false;
    for (const QString& path : { folder, temporary, runtime }) {
        if (!give(path))
            return false;
    }
    // Runtime folders are meant for their owner alone (0700). Root can still set this after giving
    // the folder away.
    if (!QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    *environment = QProcessEnvironment::systemEnvironment();
    environment->remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    environment->insert(QStringLiteral("HOME"), folder);
    environment->insert(QStringLiteral("TMPDIR"), temporary);
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        environment->insert(QLatin1String(variable), folder);
    environment->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // Nothing here creates no-bus, so connecting to it fails.
    environment->insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + folder + "/no-bus");
    // The X server lets in whoever has its cookie.
    const QString authority = qEnvironmentVariable("XAUTHORITY");
    if (!authority.isEmpty()) {
        const QString copy = folder + QStringLiteral("/Xauthority");
        QFile::remove(copy);
        // The copy keeps the cookie file's permissions but belongs to root, so an owner-only
        // cookie is unreadable to the account until it is given.
        if (!QFile::copy(authority, copy) || !give(copy))
            return false;
        environment->insert(QStringLiteral("XAUTHORITY"), copy);
    }
    return true;
}

bool canMakeSandboxNamespaces()
{
    ChildProcess::Options probe;
    probe.wrapper = wrapper();
    // Runs "true" inside the new namespaces as the account, so success shows that they could be
    // made; --fork puts it in the new pid namespace, which unshare itself does not enter.
    return ChildProcess::runProgram(QStringLiteral("unshare"),
        { QStringLiteral("--user"), QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("true") },
        probe)
        .succeeded();
}

}
