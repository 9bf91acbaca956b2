#include "shared/splashScreen/SplashHostLink.h"

#include "shared/platform/StatePaths.h"
#include "shared/splashScreen/HostMessage.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>

#include <atomic>

#include <sys/stat.h>

namespace SplashScreen {

namespace {

std::atomic<quint64> currentHost { 0 };
std::atomic<bool> hostReady { false };

const QString socketNamePattern = QStringLiteral("/zk-splash-host-%1");

// Sends the message and waits for the host's answer; false when the host is gone, refuses or does not answer in
// time, and the message is lost.
bool send(quint64 host, const HostMessage& message)
{
    QDeadlineTimer deadline(hostAnswerTimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(hostSocketPath(host));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(message.encode());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < HostMessage::answerBytes) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

// A host that did not take a message is forgotten, so that it costs the senders one time-out at most, not one
// per progress report.
void sendOrForget(quint64 host, const HostMessage& message)
{
    if (send(host, message))
        return;
    quint64 expected = host;
    currentHost.compare_exchange_strong(expected, 0);
}

}

QString hostSocketPath(quint64 hostWindow)
{
    return StatePaths::userRuntimeDir() + socketNamePattern.arg(hostWindow);
}

bool isWindow(quint64 hostWindow)
{
    if (hostWindow == 0)
        return false;
    struct stat status = {};
    return ::lstat(QFile::encodeName(hostSocketPath(hostWindow)).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

quint64 setHostWindow(quint64 hostWindow)
{
    return currentHost.exchange(hostWindow);
}

quint64 hostWindow()
{
    return currentHost.load();
}

void setHostReady(bool ready)
{
    hostReady.store(ready);
}

bool isHostReady()
{
    return hostReady.load();
}

quint64 hostWindowFromText(const QString& text)
{
    // Digits only, up to the end of the item: "host=12abc" names no window.
    static const QRegularExpression pattern(QStringLiteral("[&?]host=([0-9]{1,20})(?=$|[&#\\s])"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const quint64 value = match.captured(1).toULongLong(&ok);
    return ok ? value : 0;
}

void parseHostWindow(const QString& text)
{
    const quint64 host = hostWindowFromText(text);
    if (isWindow(host))
        setHostWindow(host);
}

void parseHostWindowFromArguments(const QStringList& arguments)
{
    parseHostWindow(arguments.join(QLatin1Char(' ')));
}

void sendProgress(float percent, const QString& text)
{
    const quint64 host = hostWindow();
    if (host == 0)
        return;
    const quint32 whole = percent > 0 ? quint32(percent) : 0;
    sendOrForget(host, HostMessage::progress(whole, text));
}

void sendProgressText(const char* translationId, float percent)
{
    if (hostWindow() == 0 || !isHostReady())
        return;
    sendProgress(percent, QString::fromUtf8(translationId));
}

quint64 closeHostWindow(quint32 wParam)
{
    // Taken away first, so that of two threads closing at once only one sends.
    const quint64 host = currentHost.exchange(0);
    if (host != 0)
        send(host, HostMessage::close(wParam));
    return host;
}

}
