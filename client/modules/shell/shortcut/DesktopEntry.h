#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Texts in the Desktop Entry format that desktops read for launchers (".desktop" files).
namespace DesktopEntry {

// A string value: backslash, new line, tab and carriage return as their escapes, a leading space as "\s", and
// other control characters left out (the format has no place for them), so that no value can start a new line.
QString escapeValue(const QString& value);

// The Exec value that runs the program with the arguments as they are: each argument quoted where it needs to be,
// with its quotes, backslashes, "$" and "`" escaped, and "%" doubled so that no argument is read as a field code.
QString execValue(const QStringList& programAndArguments);

// A "[Desktop Entry]" group from its keys in the order given, UTF-8 with "\n" line ends; values are written as
// they are (escape them first).
QByteArray group(const QList<QPair<QString, QString>>& keysAndValues);

}
