#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A system bus and polkit of the test's own: a dbus-daemon on a socket in a temporary folder, with the system
// bus's policies (so polkit's own applies), and the machine's polkitd on it. Programs this process starts
// afterwards (the launcher service) find the bus through DBUS_SYSTEM_BUS_ADDRESS, which start() sets.
//
// polkitd reads its actions and rules only from the machine's folders: for the run, the fixture lays the
// service's action into /usr/share/polkit-1/actions (and removes it again when it was not there), and a rule of
// its own into /etc/polkit-1/rules.d (a file name of this run's, removed by stop()). The rule answers only for
// programs below a folder of the test's (the "program" detail the service passes), so that the rules of runs
// elsewhere on the machine never answer for this one. Without a rule the action's default holds, which asks an
// administrator; with no authentication agent on the bus, that is a refusal.
class TestPolkit
{
public:
    enum class Rule {
        Allow,
        Deny,
        Absent,
    };

    TestPolkit();
    ~TestPolkit();
    TestPolkit(const TestPolkit&) = delete;
    TestPolkit& operator=(const TestPolkit&) = delete;

    // Why the fixture cannot run here: not root, or dbus-daemon or polkitd missing. Empty when it can.
    static QString unavailableReason();

    // Starts the bus and polkitd; empty when both run, else what failed.
    QString start();
    // Ends both and removes what the fixture laid into the machine's folders.
    void stop();
    // Ends polkitd alone: the bus stays, nobody answers on it.
    void stopAuthority();

    // Makes the rule answer so for programs below the folder (Absent: no rule), and waits until polkitd has
    // read it; false when it did not.
    bool setRule(Rule rule, const QString& programFolder);

    // The details of a question that a rule logs, as the service names them.
    static const QStringList detailKeys;
    // The questions polkit answered under the rule (Allow or Deny) since the last call, each by its details
    // (detailKeys, a missing one as empty) as polkit received them. Returns once polkitd has answered every
    // question asked before the call; without a rule nothing is logged and nothing returned.
    QList<QMap<QString, QString>> questions();

private:
    // pkcheck's exit code for a process of the unprivileged account asking for the program; -1 when it did not
    // answer.
    int check(const QString& program) const;

    QTemporaryDir m_folder;
    QString m_rulePath;
    QString m_actionPath;
    bool m_placedAction = false;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_authority;
    QByteArray m_authorityOutput;
    QString m_ruleFolder;
    int m_markers = 0;
    // Where the output not yet read for questions begins.
    int m_questionsRead = 0;
};
