#include "client/modules/games/gameConfiguration/TextReplacer.h"

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"

#include <QRegularExpression>
#include <QVector>

#include <algorithm>

namespace {

const QString openingBrace = QStringLiteral("{");
const QString closingBrace = QStringLiteral("}");

const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\{([a-zA-Z0-9_]+|\\{|\\})(?::([^}]+))?\\}"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Where the scan resumes after a substitution at start. Scanning again from the rescan floor would find every
// placeholder that the substitution completed; but a placeholder ends at the first "}" at least two characters
// after its opening brace, so one that opens before the last "}" ahead of the substitution, less one, reads
// only text that has not changed, and was replaced or found empty before. Skipping those keeps a text with
// many placeholders from being scanned again from its start after each of them.
int resumePosition(const QString& text, int start, int rescanFloor)
{
    if (start == 0)
        return rescanFloor;
    const int lastClosingBrace = text.lastIndexOf(closingBrace, start - 1);
    return std::max(rescanFloor, lastClosingBrace - 1);
}

}

TextReplacer::TextReplacer()
{
    setPlaceholder(openingBrace, openingBrace);
    setPlaceholder(closingBrace, closingBrace);
}

void TextReplacer::setPlaceholder(const QString& name, const QString& value)
{
    m_values.insert(name.toUpper(), value);
}

void TextReplacer::setFunctionPlaceholder(const QString& name, const Function& function)
{
    m_functions.insert(name.toUpper(), function);
}

void TextReplacer::setBranch(const QString& branch)
{
    setPlaceholder(QStringLiteral("branch"), branch);
}

void TextReplacer::setInstallPath(const QString& path)
{
    setPlaceholder(QStringLiteral("installPath"), path);
}

void TextReplacer::setLocale(const QString& locale)
{
    setFunctionPlaceholder(QStringLiteral("locale"), [locale](const QString&, const QString& argument) {
        return Locale::parse(locale, QString()).format(argument);
    });
}

QString TextReplacer::lookUp(const QString& name, const QString& argument) const
{
    const QString key = name.toUpper();
    const auto value = m_values.constFind(key);
    if (value != m_values.cend())
        return value.value();
    const auto function = m_functions.constFind(key);
    if (function != m_functions.cend())
        return function.value()(name, argument);
    return QString();
}

QString TextReplacer::replace(const QString& text) const
{
    LOG_USE_LOGGER("TextReplacer");
    QString result = text;
    // How deeply each character lies inside substitutions (0: from the text itself). A placeholder is as deep
    // as its deepest character, and what replaces it one deeper: a value that refers to itself, however
    // indirectly, runs into the bound instead of expanding without end.
    QVector<int> nesting(result.size(), 0);
    int searchFrom = 0;
    // Braces that an escape produced lie before this position and are never read again; everything after it
    // is scanned again after each substitution, so that placeholders inside values are filled too.
    int rescanFloor = 0;
    bool changed = false;

    for (;;) {
        const QRegularExpressionMatch match = placeholderPattern().match(result, searchFrom);
        if (!match.hasMatch())
            break;
        const int start = match.capturedStart();
        const int end = match.capturedEnd();
        const QString name = match.captured(1);
        const QString argument = match.capturedStart(2) < 0 ? QString() : match.captured(2);
        const bool isEscape = name == openingBrace || name == closingBrace;

        const QString replacement = lookUp(name, argument);
        if (replacement.isEmpty()) {
            searchFrom = start + 1;
            continue;
        }

        const int depth = *std::max_element(nesting.cbegin() + start, nesting.cbegin() + end);
        const int replacementDepth = isEscape ? depth : depth + 1;
        if (replacementDepth > maxNesting || result.size() - (end - start) + replacement.size() > maxLength) {
            LOG_WARN("Placeholders nest too deeply; string left as it is:\n   %1", text);
            return text;
        }
        result.replace(start, end - start, replacement);
        nesting.erase(nesting.begin() + start, nesting.begin() + end);
        nesting.insert(start, replacement.size(), replacementDepth);
        changed = true;

        if (isEscape) {
            rescanFloor = start + replacement.size();
            searchFrom = rescanFloor;
        } else {
            searchFrom = resumePosition(result, start, rescanFloor);
        }
    }

    if (changed)
        LOG_DEBUG("Replaced placeholders in string:\n   %1\n=> %2", text, result);
    return result;
}

GameConfiguration TextReplacer::replace(const GameConfiguration& configuration) const
{
    GameConfiguration result = configuration;
    result.installDir = replace(configuration.installDir);
    for (StartOption& option : result.startOptions) {
        option.type = replace(option.type);
        option.executable = replace(option.executable);
        option.arguments = replace(option.arguments);
    }
    return result;
}
