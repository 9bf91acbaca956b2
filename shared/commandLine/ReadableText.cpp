#include "shared/commandLine/ReadableText.h"

#include <QChar>
#include <QMap>
#include <QVector>

#include <algorithm>

namespace ReadableText {

namespace {

// The code point in upper-case hexadecimal, at least width digits.
QString hexadecimal(uint character, int width)
{
    return QStringLiteral("%1").arg(character, width, 16, QLatin1Char('0')).toUpper();
}

bool needsQuotes(const QString& part)
{
    if (part.isEmpty())
        return true;
    const QVector<uint> characters = part.toUcs4();
    return std::any_of(characters.cbegin(), characters.cend(), [](uint c) {
        return isHidden(c) || QChar::isSpace(c) || c == '"' || c == '\\' || c == '\'';
    });
}

}

bool isHidden(uint character)
{
    switch (QChar::category(character)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString whyNotPassable(const QString& text)
{
    return text.contains(QChar(0)) ? QStringLiteral("holds a NUL character") : QString();
}

QString whyNotShowable(const QString& text)
{
    const QString notPassable = whyNotPassable(text);
    if (!notPassable.isEmpty())
        return notPassable;
    const QVector<uint> characters = text.toUcs4();
    const auto hidden = std::find_if(characters.cbegin(), characters.cend(), isHidden);
    if (hidden != characters.cend()) {
        return QStringLiteral("holds the character U+%1, which changes how the text reads")
            .arg(hexadecimal(*hidden, 4));
    }
    return QString();
}

QString escaped(const QString& text)
{
    // The characters with an escape of their own, as C and JSON write them.
    static const QMap<uint, QString> namedEscapes = { { '\\', QStringLiteral("\\\\") },
        { '"', QStringLiteral("\\\"") },
        { '\n', QStringLiteral("\\n") },
        { '\r', QStringLiteral("\\r") },
        { '\t', QStringLiteral("\\t") } };
    QString result;
    result.reserve(text.size());
    for (const uint c : text.toUcs4()) {
        if (namedEscapes.contains(c))
            result += namedEscapes.value(c);
        else if (isHidden(c))
            result
                += c > 0xFFFF ? QStringLiteral("\\U") + hexadecimal(c, 8) : QStringLiteral("\\u") + hexadecimal(c, 4);
        else
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}

QString commandLine(const QString& program, const QStringList& arguments)
{
    QStringList parts;
    for (const QString& part : QStringList { program } + arguments)
        parts << (needsQuotes(part) ? QLatin1Char('"') + escaped(part) + QLatin1Char('"') : part);
    return parts.join(QLatin1Char(' '));
}

}
