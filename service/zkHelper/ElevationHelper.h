#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// zkHelper: runs one program as root for the user who starts it, when the launcher service cannot do so itself
// (it does not run as root). Its command line is the program followed by the program's arguments; a "host="
// reference to a splash window may be part of them.
//
// It works in two instances. The first runs as the user and starts itself again through pkexec, which asks an
// administrator's consent for the helper's own polkit action; the second runs as root and starts the program.
// Nothing passes between the two but the second one's command line: the marker, the values of the allow-listed
// variables (the display and the language, each checked for a value of its kind, as the launcher service checks
// those it gives a program with administrator rights), "--", then the program and its arguments. pkexec hands
// root's instance a clean environment, and the program gets root's login environment plus those values alone,
// so nothing else of the user's environment (PATH, LD_*, ...) reaches root. There is no shared file: two helpers
// at once never see each other's state.
//
// A first instance that already runs as root starts the program at once. Whichever instance runs as root acts
// only when it is told for whom: pkexec names the user in PKEXEC_UID, the launcher service (or root's own use of
// the helper, with 0) in QtRootArguments::requesterVariable; with neither it refuses, since a signed program could
// otherwise run it as root with an empty environment and have any file run as root's own request. Root's instance
// started for another user starts the program only when root alone can change it, it is signed by the publisher
// and it starts no programs for others (ProgramStarter), like the launcher service's own starts with
// administrator rights.
//
// Every failure (no program, pkexec missing, consent declined, a start that failed) is reported, on the user's
// display when there is one and on standard error, while the user's helper message mutex exists; the exit code
// is then Failure. Success means the program has started; the helper never waits for it.
class ElevationHelper
{
public:
    enum ExitCode {
        Success = 0,
        Failure = 1,
    };

    // The first argument of root's instance.
    static const QString elevatedMarker;
    // Ends the variables of root's instance; the program follows.
    static const QString variablesEnd;
    // What pkexec answers when the administrator declined or dismissed the consent prompt.
    static constexpr int consentDeclinedExitCode = 126;

    // The process's arguments without the program itself.
    void setArguments(const QStringList& arguments);
    // The whole decision; returns the exit code.
    int run();
    // Why the run failed, when the user is to be told (empty otherwise: success, or root's instance, whose
    // user's instance tells).
    const QString& failure() const { return m_failure; }

    // Root's instance's arguments for the program and arguments given: the allow-listed variables that the
    // environment holds with values of their kind, in name order.
    static QStringList elevatedArguments(const QStringList& arguments, const QProcessEnvironment& environment);

    // Root's instance's command line taken apart.
    struct Request
    {
        bool valid = false;
        QVariantMap variables;
        QString program;
        QStringList arguments;
    };
    static Request parseElevatedArguments(const QStringList& arguments);

    // The text of a failure report, for one line of standard error and the dialog's details.
    static QString failureText(const QString& reason);

private:
    // Runs this helper again through pkexec and returns what the consent and root's instance gave.
    int restartElevated();
    // Starts the program as root with root's login environment plus the variables; why it failed, or empty.
    static QString startTarget(const Request& request);
    // Writes the reason to standard error and keeps it for the report to the user.
    int reportFailure(const QString& reason);

    QStringList m_arguments;
    QString m_failure;
};
