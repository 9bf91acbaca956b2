#pragma once

#include <QString>
#include <QStringList>

// Texts that a person reads to decide, such as the command line an administrator consents to: what they read
// must be all there is, character for character.
//
// Two kinds of characters break that. A NUL ends a text for every reader that takes it as C text (a program's
// argument vector, polkit's message): one reader sees "innocent", the program "innocent" and the arguments after
// it, and an option check sees "-platform\0" where the program reads "-platform". Such a text cannot be passed on
// at all. Other
// characters change how the text around them reads or show as nothing: control characters (a line break starts
// what looks like the next line of the message), format characters (U+202E turns what follows around,
// zero-width characters hide), line and paragraph separators. Those are shown escaped, or refused where a text
// has no escaped form (a path).
namespace ReadableText {

// Whether the character (a code point) is one that changes how its text reads or shows as nothing.
bool isHidden(uint character);

// Why the text cannot be passed on as it is: it holds a NUL; empty when it can.
QString whyNotPassable(const QString& text);
// Why the text cannot be shown as it is: whyNotPassable, or a hidden character; empty when it can.
QString whyNotShowable(const QString& text);

// The text with the backslash, the double quote and every hidden character escaped (\\, \", \n, \r, \t,
// \uXXXX, \U00XXXXXX), so that its escaped form reads back into exactly the text.
QString escaped(const QString& text);

// A command line as a person reads it: the parts joined by blanks, each part that is empty or holds a blank, a
// quote, a backslash or a hidden character in double quotes and escaped, so that where a part ends and what it
// holds is never in doubt.
QString commandLine(const QString& program, const QStringList& arguments);

}
