#pragma once

#include <QString>

// Qt's own command-line options that make a Qt program load code or read files of whoever wrote its command line
// ("-platformpluginpath <folder> -platform <name>" loads a plug-in from that folder). A program of this system
// that runs as root for somebody else (the launcher service's start with an administrator's consent, pkexec,
// sudo) must never take them from its command line: the administrator consented to the program, not to a library
// of the user's.
namespace QtRootArguments {

// The variable the launcher service sets, to the requesting user's id, for a program it starts as root for a
// user who is not root.
extern const char requesterVariable[];

// Whether the argument is one of those options, in any of the forms Qt reads ("-style x", "--style x",
// "-style=x").
bool isLoadingOption(const QString& argument);

// Whether the option takes the next argument as its value (not in its "=" form).
bool takesValue(const QString& argument);

// Whether this process runs as root on behalf of a user who is not root: its real user is not root, or the
// service, pkexec or sudo name such a requester.
bool runsForAnotherUser();

// Removes the options and their values from the command line, before the application object reads it, when
// runsForAnotherUser(); argv stays terminated by a null entry. The number of entries removed.
int dropForAnotherUser(int& argc, char** argv);

}
