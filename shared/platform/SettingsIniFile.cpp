/*
 * Converts between the bytes of an INI file and a sorted map of typed values, in both directions.
 * Reading uses one line reader twice: parse finds the section headers and hands the bytes between
 * them to readSection, which splits lines into key and value, undoes the escapes and turns the
 * text into variants. Writing goes the opposite way: serialize groups the keys into sections,
 * variantToString gives each value a text form, and escapeKey and escapeString turn keys and
 * values into printable ASCII. What the writing side escapes or tags, the reading side must undo,
 * so a change to one needs its match in the other.
 */
#include "shared/platform/SettingsIniFile.h"

#include <QDataStream>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <algorithm>

namespace SettingsIniFile {

namespace {

// The typed forms QSettings gives values in INI files.
const QString byteArrayTag = QStringLiteral("@ByteArray(");
const QString stringTag = QStringLiteral("@String(");
const QString variantTag = QStringLiteral("@Variant(");
const QString dateTimeTag = QStringLiteral("@DateTime(");
const QString rectTag = QStringLiteral("@Rect(");
const QString sizeTag = QStringLiteral("@Size(");
const QString pointTag = QStringLiteral("@Point(");
const QString invalidTag = QStringLiteral("@Invalid()");
const QString generalSection = QStringLiteral("General");
const char hexDigits[] = "0123456789ABCDEF";

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The bytes at which readIniLine has to decide something; it runs over all others. Commas and
// brackets are missing here because unescapeValue and parse deal with them.
bool isSpecial(char c)
{
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

bool isHexDigit(ushort c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One logical line: continuation lines joined, comment lines skipped, a quoted text may span lines.
bool readIniLine(const QByteArray& data, int& dataPos, int& lineStart, int& lineLen, int& equalsPos)
{
    // dataPos is both input and output: the next call goes on where this one stopped. equalsPos is
    // an offset into data, not into the line, and stays -1 when the line has no "=" outside
    // quotes.
    const int dataLen = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = dataPos;
    while (lineStart < dataLen && isSpace(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    while (i < dataLen) {
        char ch = data.at(i);
        while (!isSpecial(ch)) {
            if (++i == dataLen)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                // Leaves the line break unread, so that lineLen excludes it; the next call skips
                // it as leading white space. Inside quotes the break is part of the value and the
                // loop goes on.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The byte after a backslash is taken unseen, so an escaped quote does not toggle
            // inQuotes and an escaped line break does not end the line. A two-byte line break
            // counts as one.
            if (i < dataLen) {
                const char escaped = data.at(i++);
                if (i < dataLen) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else { // ';'
            // At the start of a line the semicolon makes a comment: the line start moves past it
            // and the white space that follows. Further on, outside quotes, it ends the line but
            // stays unread: "a=1;note" gives "a=1", and the next call meets ";note" as a comment.
            if (i == lineStart + 1) {
                while (i < dataLen && data.at(i) != '\n' && data.at(i) != '\r')
                    ++i;
                while (i < dataLen && isSpace(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    dataPos = i;
    lineLen = i - lineStart;
    // The length is 0 only when the data is used up, which ends the loops in readSection and
    // parse.
    return lineLen > 0;
}

// Reverses escapeKey for the bytes from "from" up to, but without, "to". It appends to result
// without clearing it, so readSection can pass in the section prefix.
void unescapeKey(const QByteArray& key, int from, int to, QString& result)
{
    int i = from;
    while (i < to) {
        ushort ch = uchar(key.at(i));
        if (ch == '\\') {
            result += QLatin1Char('/');
            ++i;
            continue;
        }
        if (ch != '%' || i == to - 1) {
            result += QChar(ch);
            ++i;
            continue;
        }
        // Two hex digits follow "%", four follow "%U"; "U" is no hex digit, so the forms cannot be
        // confused. "%20" gives a blank, "%U20AC" the character 0x20AC.
        int digits = 2;
        int firstDigit = i + 1;
        if (key.at(i + 1) == 'U') {
            ++firstDigit;
            digits = 4;
        }
        bool ok = false;
        // An escape that is cut short or has other characters in place of digits is no error: the
        // "%" is kept as text and reading goes on right behind it.
        if (firstDigit + digits <= to)
            ch = key.mid(firstDigit, digits).toUShort(&ok, 16);
        if (!ok) {
            result += QLatin1Char('%');
            ++i;
            continue;
        }
        result += QChar(ch);
        i = firstDigit + digits;
    }
}

// Characters before limit stay even when they are blanks, because they came from an escape. For a
// value of "a", the escape \t and two plain blanks, limit is 2: the blanks go, the tab stays.
void chopTrailingSpaces(QString& text, int limit)
{
    int n = text.size();
    while (n > limit && (text.at(n - 1) == QLatin1Char(' ') || text.at(n - 1) == QLatin1Char('\t')))
        --n;
    text.truncate(n);
}

// The value text of a line: escapes, quotes and commas (a comma outside quotes makes a list).
bool unescapeValue(const QByteArray& str, int from, int to, QString& text, QStringList& list)
{
    static const char escapeCodes[][2] = { { 'a', '\a' },
        { 'b', '\b' },
        { 'f', '\f' },
        { 'n', '\n' },
        { 'r', '\r' },
        { 't', '\t' },
        { 'v', '\v' },
        { '"', '"' },
        { '?', '?' },
        { '\'', '\'' },
        { '\\', '\\' } };
    // Returns false with the value in text, or true with the elements in list; in a list, text
    // serves as the buffer of the current element. The caller passes text in empty, since it is
    // only appended to.
    bool isList = false;
    bool inQuotes = false;
    // Set once the current element has had a quote: its trailing blanks are then meant and are not
    // chopped. Each comma resets it.
    bool currentQuoted = false;
    int escapeValue = 0;
    int i = from;
    char ch;
    int chopLimit;

skipSpaces:
    while (i < to && ((ch = str.at(i)) == ' ' || ch == '\t'))
        ++i;
// Entered again after each completed escape, so that chopLimit moves behind the character just
// added.
normal:
    chopLimit = text.size();
    while (i < to) {
        switch (str.at(i)) {
        case '\\': {
            ++i;
            if (i >= to)
                goto end;
            ch = str.at(i++);
            for (const auto& code : escapeCodes) {
                if (ch == code[0]) {
                    text += QLatin1Char(code[1]);
                    goto normal;
                }
            }
            // "\x" without a hex digit behind it adds nothing, and neither does an unknown escape
            // such as "\q"; the text after it is read as usual.
            if (ch == 'x') {
                escapeValue = 0;
                if (i >= to)
                    goto end;
                if (isHexDigit(uchar(str.at(i))))
                    goto hexEscape;
            } else if (ch >= '0' && ch <= '7') {
                escapeValue = ch - '0';
                goto octalEscape;
            } else if (ch == '\n' || ch == '\r') {
                // A backslash before a line break joins the two lines: neither the break nor its
                // second byte gets into the text.
                if (i < to) {
                    const char next = str.at(i);
                    if ((next == '\n' || next == '\r') && next != ch)
                        ++i;
                }
            }
            chopLimit = text.size();
            break;
        }
        case '"':
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            // Blanks after a closing quote lie outside the value, so they are skipped before a
            // comma or more text.
            if (!inQuotes)
                goto skipSpaces;
            break;
        case ',':
            // Only the first comma turns the value into a list. For "a , b" the buffer "a " is
            // chopped to "a" and appended, the blank before "b" is skipped, and "b" is appended at
            // the end. A comma inside quotes is ordinary text.
            if (!inQuotes) {
                if (!currentQuoted)
                    chopTrailingSpaces(text, chopLimit);
                if (!isList) {
                    isList = true;
                    list.clear();
                }
                list.append(text);
                text.clear();
                currentQuoted = false;
                ++i;
                goto skipSpaces;
            }
            Q_FALLTHROUGH();
        default: {
            // Starts one byte further on, so that a quoted comma, which falls through to here, is
            // itself copied and the loop advances.
            int j = i + 1;
            while (j < to) {
                ch = str.at(j);
                if (ch == '\\' || ch == '"' || ch == ',')
                    break;
                ++j;
            }
            text += QString::fromLatin1(str.constData() + i, j - i);
            i = j;
        }
        }
    }
    if (!currentQuoted)
        chopTrailingSpaces(text, chopLimit);
    goto end;

// Takes hex digits as long as they come: "\x41" gives 4, then 4 * 16 + 4...
hexEscape:
    // For "\x41" the value goes from 4 to 4 * 16 + 1 = 65, the letter "A". Because a following
    // digit would be drawn in too, escapeString escapes such digits as well.
    if (i >= to) {
        text += QChar(ushort(escapeValue));
        goto end;
    }
    ch = str.at(i);
    if (isHexDigit(uchar(ch))) {
        escapeValue = (escapeValue << 4) + QByteArray(1, ch).toInt(nullptr, 16);
        ++i;
        goto hexEscape;
    }
    text += QChar(ushort(escapeValue));
    goto normal;

// The same in base 8: "\101" runs through 1 and 8 to 65.
octalEscape:
    if (i >= to) {
        text += QChar(ushort(escapeValue));
        goto end;
    }
    ch = str.at(i);
    if (ch >= '0' && ch <= '7') {
        escapeValue = (escapeValue << 3) + (ch - '0');
        ++i;
        goto octalEscape;
    }
    text += QChar(ushort(escapeValue));
    goto normal;

end:
    // The last element has no comma behind it and is added here, so "a," gives "a" and an empty
    // text.
    if (isList)
        list.append(text);
    return isList;
}

QStringList splitArguments(const QString& text, int start)
{
    // "@Rect(1 2 3 4)": the numbers between the parentheses.
    return text.mid(start, text.size() - start - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Reverses variantToString. A typed form needs both the leading "@" and the closing parenthesis;
// text that fits no form, such as "@Rect(1 2)" with too few numbers, comes back unchanged as a
// string.
QVariant stringToVariant(const QString& s)
{
    if (s.startsWith(QLatin1Char('@'))) {
        if (s.endsWith(QLatin1Char(')'))) {
            if (s.startsWith(byteArrayTag))
                return QVariant(s.mid(byteArrayTag.size(), s.size() - byteArrayTag.size() - 1).toLatin1());
            if (s.startsWith(stringTag))
                return QVariant(s.mid(stringTag.size(), s.size() - stringTag.size() - 1));
            if (s.startsWith(variantTag) || s.startsWith(dateTimeTag)) {
                const bool dateTime = s.startsWith(dateTimeTag);
                // The closing parenthesis is still in these bytes; it does no harm, as the stream
                // reads one variant and stops.
                QByteArray bytes = s.mid(dateTime ? dateTimeTag.size() : variantTag.size()).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                // The version decides the byte layout, so for "@Variant(" it must stay the one
                // that variantToString writes with.
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                stream >> result;
                return result;
            }
            if (s.startsWith(rectTag)) {
                const QStringList a = splitArguments(s, rectTag.size());
                if (a.size() == 4)
                    return QVariant(QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()));
            } else if (s.startsWith(sizeTag)) {
                const QStringList a = splitArguments(s, sizeTag.size());
                if (a.size() == 2)
                    return QVariant(QSize(a[0].toInt(), a[1].toInt()));
            } else if (s.startsWith(pointTag)) {
                const QStringList a = splitArguments(s, pointTag.size());
                if (a.size() == 2)
                    return QVariant(QPoint(a[0].toInt(), a[1].toInt()));
            } else if (s == invalidTag) {
                return QVariant();
            }
        }
        // A doubled "@" marks plain text that begins with "@": "@@home" gives "@home".
        if (s.startsWith(QLatin1String("@@")))
            return QVariant(s.mid(1));
    }
    return QVariant(s);
}

// The result stays a string list as long as no element begins with a single "@"; doubled ones just
// lose their first "@".
QVariant stringListToVariant(const QStringList& strings)
{
    QStringList result = strings;
    for (int i = 0; i < result.size(); ++i) {
        const QString& s = result.at(i);
        if (!s.startsWith(QLatin1Char('@')))
            continue;
        if (s.size() >= 2 && s.at(1) == QLatin1Char('@')) {
            result[i].remove(0, 1);
        } else {
            // One such element makes the whole value a list of variants. It is built from strings,
            // not from result, where earlier elements may have lost an "@" already and would be
            // unescaped twice.
            QVariantList variants;
            for (const QString& each : strings)
                variants << stringToVariant(each);
            return variants;
        }
    }
    return result;
}

// The section is either empty or ends with "/", since the key is appended directly to it. When a
// key occurs twice, the later line replaces the earlier one.
void readSection(const QString& section, const QByteArray& data, Content& content)
{
    int dataPos = 0;
    int lineStart;
    int lineLen;
    int equalsPos;
    while (readIniLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (equalsPos == -1)
            continue;
        int keyEnd = equalsPos;
        while (keyEnd > lineStart && (data.at(keyEnd - 1) == ' ' || data.at(keyEnd - 1) == '\t'))
            --keyEnd;
        QString key = section;
        unescapeKey(data, lineStart, keyEnd, key);
        QString text;
        QStringList list;
        const bool isList = unescapeValue(data, equalsPos + 1, lineStart + lineLen, text, list);
        // QSettings keeps a key that is not in its normal form (an empty name, doubled separators) but can never
        // look it up; such a line holds no value.
        if (!key.isEmpty() && key == normalizedKey(key))
            content.values.insert(key, isList ? stringListToVariant(list) : stringToVariant(text));
    }
}

// Appends the key with "/" as a backslash and other characters outside letters, digits, "_", "-"
// and "." as hex: a blank (32 = 2 * 16 + 0) becomes "%20". Characters above 0xFF are written per
// UTF-16 unit with four digits.
void escapeKey(const QString& key, QByteArray& result)
{
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        if (ch == '/') {
            result += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
            || ch == '-' || ch == '.') {
            result += char(ch);
        } else if (ch <= 0xFF) {
            result += '%';
            result += hexDigits[ch / 16];
            result += hexDigits[ch % 16];
        } else {
            result += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                result += hexDigits[(ch >> shift) & 0xF];
        }
    }
}

void escapeString(const QString& text, QByteArray& result)
{
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // result already holds the lines before and this line's "key=", so the value's beginning must
    // be remembered for the quotes.
    const int start = result.size();
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A digit right after a numeric escape would be read as part of it.
        if (escapeNextIfDigit && isHexDigit(ch)) {
            // The flag stays set here, because this escape is numeric too: 0xE9 followed by "12"
            // is written as "\xe9\x31\x32".
            result += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            result += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            result += "\\a";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\v':
            result += "\\v";
            break;
        case '"':
        case '\\':
            result += '\\';
            result += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                result += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                result += char(ch);
            }
        }
    }
    // Unquoted, a semicolon would end the line, a comma would make a list, and blanks at either
    // end would be dropped on reading. An empty value gets no quotes; the size check keeps at()
    // from reading past the end.
    if (needsQuotes || (start < result.size() && (result.at(start) == ' ' || result.at(result.size() - 1) == ' '))) {
        result.insert(start, '"');
        result += '"';
    }
}

QString variantToString(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return invalidTag;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to the character of the same number, so any bytes survive the way
        // through a string.
        return byteArrayTag + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString: {
        QString text = value.toString();
        // Tested before the "@" rule: inside "@String(...)" the text is taken literally, so a
        // leading "@" must not be doubled there.
        if (text.contains(QChar::Null))
            return stringTag + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    default: {
        // Numbers, lists and everything else keep their type.
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(QDataStream::Qt_4_0);
            stream << value;
        }
        return variantTag + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    }
}

// Keys without a group own "[General]", so a group that is itself called General needs the "%" to
// stay apart from them. As escapeKey turns "]" into "%5D", the first "]" in the line closes the
// header.
QByteArray sectionHeader(const QString& section)
{
    QByteArray escaped;
    escapeKey(section, escaped);
    if (escaped.isEmpty())
        return "[General]";
    if (escaped.compare("general", Qt::CaseInsensitive) == 0)
        return "[%General]";
    return '[' + escaped + ']';
}

}

// "/a//b/" becomes "a/b"; a key of nothing but separators becomes empty.
QString normalizedKey(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

Content parse(const QByteArray& fileData)
{
    Content content;
    // The UTF-8 byte order mark has to go first, or a header at the very beginning would not start
    // with "[".
    const QByteArray data = fileData.startsWith("\xef\xbb\xbf") ? fileData.mid(3) : fileData;
    // The lines before the first section header belong to [General].
    QString section;
    int sectionStart = 0;
    int dataPos = 0;
    int lineStart;
    int lineLen;
    int equalsPos;
    while (readIniLine(data, dataPos, lineStart, lineLen, equalsPos)) {
        if (data.at(lineStart) != '[')
            continue;
        // A header ends the section before it, whose lines are read now, while section still holds
        // the old name.
        readSection(section, data.mid(sectionStart, lineStart - sectionStart), content);
        // Without a "]" in the same logical line, the rest of that line is the name; a bracket
        // found further on belongs to other text.
        const int close = data.indexOf(']', lineStart);
        QByteArray name = (close == -1 || close >= lineStart + lineLen)
            ? data.mid(lineStart + 1, lineLen - 1)
            : data.mid(lineStart + 1, close - lineStart - 1);
        name = name.trimmed();
        if (name.compare("general", Qt::CaseInsensitive) == 0) {
            section.clear();
        } else {
            if (name.compare("%general", Qt::CaseInsensitive) == 0) {
                section = generalSection;
            } else {
                section.clear();
                unescapeKey(name, 0, name.size(), section);
            }
            // Each named group is noted as empty at first; the loop at the end drops those that
            // turned out to hold values.
            const QString group = normalizedKey(section);
            if (!group.isEmpty())
                content.emptyGroups.insert(group);
            section += QLatin1Char('/');
        }
        sectionStart = dataPos;
    }
    // No header follows the last section, so it is read here; in a file without headers this is
    // the whole content.
    readSection(section, data.mid(sectionStart), content);

    // A group counts as empty only while nothing lies below it.
    for (auto it = content.emptyGroups.begin(); it != content.emptyGroups.end();) {
        // The map is sorted, so the first key not below "a/" lies in group "a" if any key does.
        // The slash in the prefix keeps a key such as "ab" from counting.
        const QString prefix = *it + QLatin1Char('/');
        const auto below = content.values.lowerBound(prefix);
        if (below != content.values.end() && below.key().startsWith(prefix))
            it = content.emptyGroups.erase(it);
        else
            ++it;
    }
    return content;
}

QByteArray serialize(const Content& content)
{
    // Sections as QSettings writes them: the first part of each key names the section, keys without a group
    // go to [General].
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = content.values.cbegin(); it != content.values.cend(); ++it) {
        // Only the first slash splits: "a/b/c" goes to section "a" as "b/c" and is written as
        // "b\c". The empty section name sorts first, which puts [General] at the top.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        if (slash < 0)
            sections[QString()].insert(it.key(), it.value());
        else
            sections[it.key().left(slash)].insert(it.key().mid(slash + 1), it.value());
    }

    QByteArray data;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        if (!first)
            data += '\n';
        first = false;
        data += sectionHeader(section.key()) + '\n';
        for (auto entry = section.value().cbegin(); entry != section.value().cend(); ++entry) {
            escapeKey(entry.key(), data);
            data += '=';
            escapeString(variantToString(entry.value()), data);
            data += '\n';
        }
    }

    QStringList emptyGroups = content.emptyGroups.values();
    // A set has no fixed order; sorting makes equal content give equal bytes.
    std::sort(emptyGroups.begin(), emptyGroups.end());
    for (const QString& group : qAsConst(emptyGroups)) {
        // The caller may have put values below a group that is still listed as empty; it then has
        // no need of a section of its own.
        const QString prefix = group + QLatin1Char('/');
        const auto below = content.values.lowerBound(prefix);
        if (below != content.values.end() && below.key().startsWith(prefix))
            continue;
        if (!first)
            data += '\n';
        first = false;
        // The header carries the whole path, unlike those above: group "a/b" becomes "[a\b]",
        // which parse turns back into "a/b".
        data += sectionHeader(group) + '\n';
    }
    return data;
}

}
