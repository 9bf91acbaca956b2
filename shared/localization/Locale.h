#pragma once

#include <QLocale>
#include <QMetaType>
#include <QString>

// A language and a country, as row numbers into the tables of LocaleData (-1: unset).
//
// Every part of the system that names a language or a country formats and parses it through this type, in
// one of a few textual forms:
//   "ll-CC"    the client locale (de-DE), used by the settings and the web page
//   "ll_CC"    the translation catalogues (client_de_DE)
//   "CCC_lll"  the ISO pair (DEU_deu), used by telemetry and the earlier clients' records
//   "gg"       the two-letter codes of the wordbench localisation tool ("de", "us", "cn")
// The rules of letter case and separators below are relied upon by all of them.
class Locale
{
public:
    // The client locale format.
    static const QString clientFormat;
    // The ISO pair format, the default for formatting and for parsing 7-character texts.
    static const QString isoPairFormat;
    // The wordbench code that stands for no code.
    static const QString noWordbenchCode;

    Locale() = default;
    Locale(int language, int country);

    // Reads the text by the pattern: the positions of "lll"/"ll" and "ccc"/"cc" (any letter case) in the
    // pattern say where the codes stand in the text; nothing else in the pattern matters. "CCC_lll" takes
    // the first and last three characters. An empty pattern means "CCC_lll" for texts of 7 characters and
    // "ll-CC" for all others. Codes that are not found stay unset.
    static Locale parse(const QString& text, const QString& pattern);

    // Replaces the tokens ccc, lll, cc, ll, gg (all lower, all upper, or capitalised) in the pattern by the
    // country, language and wordbench codes in that letter case. A null pattern means "CCC_lll". An invalid
    // locale formats as the null text.
    QString format(const QString& pattern = QString()) const;

    // The first rows whose Qt enumerators equal the locale's language and country.
    static Locale fromQLocale(const QLocale& locale);
    QLocale toQLocale() const;

    static Locale fromWordbenchCode(const QString& code);
    // With fuzzyMatch, a locale whose pair has no code falls back to the code of its language alone.
    QString toWordbenchCode(bool fuzzyMatch = false) const;

    QString languageCode3() const;
    QString countryCode3() const;
    // The two-digit KID number of the country; empty when unset or outside the KID numbering.
    QString kidCountryCode() const;

    // Look a two- or three-letter code up and set the row. A two-letter code that is not found, and a code
    // of any other length, leave the row as it was; a three-letter code that is not found unsets it.
    void setLanguageCode(const QString& code);
    void setCountryCode(const QString& code);

    // Both rows set (numbers outside the tables count as unset).
    bool isValid() const;

    friend bool operator==(const Locale& a, const Locale& b)
    {
        return a.language == b.language && a.country == b.country;
    }
    friend bool operator!=(const Locale& a, const Locale& b) { return !(a == b); }

    int language = -1;
    int country = -1;
};

Q_DECLARE_METATYPE(Locale)
