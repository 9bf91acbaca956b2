#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// The unprivileged account that tests run programs as, to see what a user without root's rights meets
// (tools/install-deps.sh creates it). Only root can start programs as another user.
namespace UnprivilegedUser {

extern const char accountName[];

// The account's user and primary group id; -1 when the machine has no such account.
long userId();
long groupId();

// Empty when this process can run the program as the account, or why it cannot: it does not run as root,
// setpriv or the account is missing, or the account cannot reach the program.
QString whyCannotRun(const QString& program);

// The command a program runs under to run as the account, with its ids and without supplementary groups
// (ChildProcess::Options::wrapper).
QStringList wrapper();

// Whether the account can reach and run the file: every folder on the way searchable by others, the file
// executable by others.
bool reachableByOthers(const QString& path);

// Makes the account the owner of the file or folder, its primary group the group.
bool give(const QString& path);

// Copies the program into the folder (made when missing, and open to everybody), as a file every user may run,
// so that the account reaches it wherever the checkout lies (a home folder or a private temporary folder is no
// place the account may enter); the copy's path, or empty when it cannot be made.
QString placeForOthers(const QString& program, const QString& folder);

// Makes the folder the account's home, with its own temporary and runtime folders in it, and gives in environment
// what a program of the account's session sees there: HOME, TMPDIR and the XDG folders in that home, the browser
// engine's sandbox not turned off, no session bus (one started on the way would outlive the test), and the X
// server's cookie in a copy of the account's. False when something of it cannot be made.
bool makeHome(const QString& folder, QProcessEnvironment* environment);

// Whether the account may make the user and pid namespaces that the browser engine's sandbox needs; a machine that
// lets nobody make them has no sandbox for anybody.
bool canMakeSandboxNamespaces();

}

// Skips the calling test function (all of it) unless this process can run the program as the account.
#define ZK_SKIP_UNLESS_THE_ACCOUNT_CAN_RUN(program)                                                                    \
    do {                                                                                                               \
        const QString zkWhyNot = UnprivilegedUser::whyCannotRun(program);                                              \
        if (!zkWhyNot.isEmpty())                                                                                       \
            QSKIP(qPrintable(zkWhyNot));                                                                               \
    } while (false)
