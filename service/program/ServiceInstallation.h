#pragma once

#include <QString>

// The command words of the service program: installing, stopping, uninstalling and reinstalling the launcher
// service. Each gives the program's exit code: 0, or the error of the step that failed. Only root may run them.
//
// The functions give the errors as ServiceManager reports them; run() makes exit codes of them, which hold
// eight bits only: the service manager's own codes become the errno values of the same meaning (exitCode),
// errno values stay as they are.
namespace ServiceInstallation {

enum CommandWord {
    NoCommandWord,
    Install,
    Terminate,
    Uninstall,
    Reinstall,
};

// The command word of the program's first argument: "-" or "/" and the word, in any letter case.
CommandWord commandWord(const QString& argument);
// Runs the command word as root and gives the exit code; a caller that is not root gets a message and
// EACCES.
int run(CommandWord word);
// The exit code for an error of ServiceManager: EEXIST for ServiceExists, ENOENT for ServiceDoesNotExist,
// ESRCH for ServiceNotActive, EALREADY for ServiceAlreadyRunning, errno values unchanged.
int exitCode(int error);

// Installs the running program as the service, and the polkit action of its starts with administrator rights
// (elevationPolicyPath). Refuses (EPERM, with a message) a program that anybody but root could change
// (RootOwnedPath).
int install();
// Where the installation writes the polkit action: below the system root, in polkit's folder of actions.
QString elevationPolicyPath();
int installElevationPolicy();
// Where the installation writes the elevation helper's polkit action.
QString helperPolicyPath();
// The action for the helper in the service program's folder; pkexec asks consent for that program alone. Not
// written (the helper then cannot elevate) when the helper is missing or anybody but root could change it.
void installHelperPolicy(const QString& serviceProgram);
// 0 or an errno value.
int setSecurity();
bool remove();
int uninstall();
int reinstall();
// 0 when the service is stopped afterwards or was told to stop, else 1.
int terminate();

}
