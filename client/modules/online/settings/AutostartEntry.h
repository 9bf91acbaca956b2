#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The client's entry in the user's autostart folder ($XDG_CONFIG_HOME/autostart): a desktop entry file, named after
// the application, that the desktop session starts when the user logs in.
namespace AutostartEntry {

QString filePath();

// The entry that starts the program with the arguments. Its command line follows the desktop entry rules: the
// program's path in double quotes, with the characters that are special inside them escaped, so that any folder
// name starts exactly that program.
QByteArray content(const QString& programPath, const QStringList& arguments);

// Replaces the entry in one step. Throws Exceptions::IO::File::Write.
void write(const QString& programPath, const QStringList& arguments);
// Throws Exceptions::IO::File::Write when the entry stays; no entry at all is fine.
void remove();

// Whether the session starts the entry: it exists, has a command and is neither hidden nor switched off. Which
// program the command starts does not matter.
bool isEnabled();

}
