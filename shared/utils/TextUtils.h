#pragma once

#include <QByteArray>

namespace TextUtils {

// Decodes a text file that may carry "#" comments (such as the client's version information) into UTF-8 without
// them. The encoding comes from a byte-order mark (UTF-8, UTF-16, UTF-32), UTF-8 without one. A "#" outside
// double quotes starts a comment that runs to the end of the line; line breaks always stay; inside quotes a
// backslash takes the next character as it is.
QByteArray decodeText(const QByteArray& bytes);

}
