/*
 * Turns the bytes of a text file into UTF-8 without its comments: the whole input is decoded
 * first, then filtered in one pass whose three flags carry the state from one character to the
 * next.
 */
#include "shared/utils/TextUtils.h"

#include <QString>
#include <QTextCodec>

namespace TextUtils {

QByteArray decodeText(const QByteArray& bytes)
{
    QTextCodec* fallback = QTextCodec::codecForName("UTF-8");
    // Returns the fallback when the bytes start with no byte-order mark.
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, fallback);
    QString text = codec->toUnicode(bytes);
    // Some of the codecs keep the mark as the first character.
    if (text.startsWith(QChar(QChar::ByteOrderMark)))
        text.remove(0, 1);

    QString result;
    result.reserve(text.size());
    bool inQuotes = false;
    bool inComment = false;
    bool escape = false;
    for (const QChar c : text) {
        if (escape) {
            result += c;
            escape = false;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
        case '\r':
            result += c;
            // A line break ends a comment but not a quoted text, which may run on over several
            // lines.
            inComment = false;
            break;
        case '"':
            if (!inComment) {
                inQuotes = !inQuotes;
                result += c;
            }
            break;
        case '#':
            if (inQuotes && !inComment)
                result += c;
            else
                inComment = true;
            break;
        case '\\':
            if (!inComment) {
                result += c;
                // In "a\"#b" the escaped quote therefore does not close the text, and the "#"
                // stays.
                escape = inQuotes;
            }
            break;
        default:
            if (!inComment)
                result += c;
        }
    }
    return result.toUtf8();
}

}
