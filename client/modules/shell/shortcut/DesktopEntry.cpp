/*
 * Builds the text of desktop entries in layers. execValue quotes each argument, doubles its
 * percent signs, joins the arguments with spaces and sends the result through escapeValue; group
 * then writes finished values line by line without touching them.
 */
#include "client/modules/shell/shortcut/DesktopEntry.h"

namespace DesktopEntry {

namespace {

bool needsQuotes(const QString& argument)
{
    // Without quotes an empty argument would disappear between the separating spaces.
    if (argument.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    for (QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

QString quoted(const QString& argument)
{
    if (!needsQuotes(argument))
        return argument;
    QString result = QStringLiteral("\"");
    for (QChar c : argument) {
        // These four characters keep a special meaning inside double quotes, so each gets a
        // backslash; other reserved ones are covered by the quotes alone.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        result += c;
    }
    result += QLatin1Char('"');
    return result;
}

}

QString escapeValue(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // The tests for new line, tab and carriage return have to precede the category test, which
        // would otherwise drop them as control characters.
        if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            result += QStringLiteral("\\s");
        else if (c.category() == QChar::Other_Control)
            continue;
        else
            result += c;
    }
    return result;
}

// Escaping happens twice. The argument a$b is quoted as "a\$b", and escapeValue then doubles the
// backslash, giving "a\\$b"; a reader undoes the two layers in the opposite order.
QString execValue(const QStringList& programAndArguments)
{
    QStringList parts;
    for (const QString& argument : programAndArguments)
        parts << quoted(argument).replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The quoting rules apply to the value after its string escapes are read, so those come on top.
    return escapeValue(parts.join(QLatin1Char(' ')));
}

QByteArray group(const QList<QPair<QString, QString>>& keysAndValues)
{
    QString text = QStringLiteral("[Desktop Entry]\n");
    for (const auto& [key, value] : keysAndValues)
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    return text.toUtf8();
}

}
