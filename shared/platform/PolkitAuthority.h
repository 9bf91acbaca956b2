#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

// The consent of the machine's policy for a process to do an action, asked of polkit on the system bus
// (org.freedesktop.PolicyKit1.Authority.CheckAuthorization), in place of a consent prompt of the service's own.
//
// The process is named as polkit's "unix-process" subject: its id, its start time and its user. A process id
// that another process has taken meanwhile therefore never gets the answer meant for the first one. The
// question allows interaction: polkit may ask an administrator through the requester's authentication agent,
// which can take minutes; so the answer always comes later, through the callback, and nobody waits for it.
// Without a system bus or polkit the answer is Unavailable, which consents to nothing.
namespace PolkitAuthority {

struct Subject
{
    qint64 processId = 0;
    // In clock ticks since the machine started, as ProcessTable gives it.
    quint64 startTime = 0;
    uint userId = uint(-1);
};

enum class Verdict {
    Authorized,
    NotAuthorized,
    // No answer of polkit's: no system bus, no polkit, an error or no answer in time.
    Unavailable,
};

struct Answer
{
    Verdict verdict = Verdict::Unavailable;
    // Why there is no answer (Unavailable); empty otherwise.
    QString reason;
};

using Callback = std::function<void(const Answer& answer)>;

// Asks whether the subject may do the action. The details reach the machine's rules (action.lookup(key)) and
// the prompt's message ("$(key)"). The callback runs exactly once, from the event loop of the context's
// thread, after this call returned; never when the context was deleted first. Call it from the context's
// thread.
void checkAuthorization(const Subject& subject,
    const QString& actionId,
    const QMap<QString, QString>& details,
    QObject* context,
    const Callback& callback);

}
