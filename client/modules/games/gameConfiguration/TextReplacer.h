#pragma once

#include <QMap>
#include <QString>

#include <functional>

class GameConfiguration;

// Fills placeholders of the form {NAME} or {NAME:argument} in the texts that the platform delivers, with values
// that only the client knows (the selected branch, the installation folder, the display locale). Names are
// case-insensitive. {{} stands for "{" and {}} for "}". A placeholder whose name is unknown, or whose value is
// empty, stays as written.
//
// Substituted text is scanned again, so values may refer to other placeholders. Values come from outside and
// may refer to themselves, directly or through others: the nesting is bounded, and a text whose expansion
// would go deeper or grow too long is left as it was passed in.
class TextReplacer
{
public:
    // Called with the name as written in the text and the argument (null when there is none).
    using Function = std::function<QString(const QString& name, const QString& argument)>;

    // How deeply a substitution may lie inside other substitutions.
    static constexpr int maxNesting = 16;
    // How long a text may grow while its placeholders are filled.
    static constexpr int maxLength = 1 << 20;

    // Holds the two escapes only.
    TextReplacer();

    void setPlaceholder(const QString& name, const QString& value);
    void setFunctionPlaceholder(const QString& name, const Function& function);
    void setBranch(const QString& branch);
    void setInstallPath(const QString& path);
    // The "locale" placeholder, from a locale text in the form "ll-CC": {locale:pattern} gives the locale
    // in the pattern (Locale::format), {locale} in the form "CCC_lll".
    void setLocale(const QString& locale);

    QString replace(const QString& text) const;
    // A copy with the placeholders filled in the folder and in each start option's type, program and
    // arguments; everything else is copied as it is.
    GameConfiguration replace(const GameConfiguration& configuration) const;

private:
    QString lookUp(const QString& name, const QString& argument) const;

    // Keyed by the upper-case name; a value placeholder wins over a function of the same name.
    QMap<QString, QString> m_values;
    QMap<QString, Function> m_functions;
};
