#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The splash host link: the one window that shows the start of the client (its own splash, or a window of the
// setup program that started it) and the two messages through which any program of the system reports progress
// to it and closes it. A host window is a number: the host listens on a local socket of that number in the
// user's runtime folder (hostSocketPath), which only the user's own processes can reach, and answers every
// message it receives. Every send waits for that answer at most hostAnswerTimeoutMs: a host that has gone away
// or hangs loses the message and is forgotten (as if it had been closed), so it costs the senders that long once,
// never more.
//
// The state is process-wide and may be used from any thread.
namespace SplashScreen {

constexpr int hostAnswerTimeoutMs = 2000;

// Where the host of that number listens.
QString hostSocketPath(quint64 hostWindow);
// Whether a host of that number listens (its socket exists); false for 0.
bool isWindow(quint64 hostWindow);

// Replaces the host window; returns the previous one.
quint64 setHostWindow(quint64 hostWindow);
// The current host window, 0 when none.
quint64 hostWindow();

// Set once the client's own splash window is ready; a host set while it is false belongs to another program.
void setHostReady(bool ready);
bool isHostReady();

// The number a text names with "host=" after "?" or "&" (the first such item): decimal digits only, up to the
// end of the item, that fit an unsigned 64-bit integer; 0 for anything else.
quint64 hostWindowFromText(const QString& text);
// Makes the window that the text names the host window when a host of that number listens; otherwise the host
// stays as it was.
void parseHostWindow(const QString& text);
// parseHostWindow on the arguments joined with one blank.
void parseHostWindowFromArguments(const QStringList& arguments);

// Sends the progress message to the host window, when one is set: the percent truncated towards zero, and the
// text (a translation id).
void sendProgress(float percent, const QString& text);
// sendProgress, but only to the client's own splash window (a host is set and it is ready).
void sendProgressText(const char* translationId, float percent);
// Sends the close message to the host window, when one is set, then forgets it; returns the window it closed,
// 0 when there was none.
quint64 closeHostWindow(quint32 wParam);

}
