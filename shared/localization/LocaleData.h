#pragma once

#include <QHash>
#include <QLocale>
#include <QMultiHash>
#include <QPair>
#include <QString>
#include <QVector>

#include <optional>

// The static tables behind Locale: the countries of ISO 3166-1 and the languages of ISO 639-2 with their
// codes and Qt enumerators, and the codes of the wordbench localisation tool. Built once, on first use, and
// read-only afterwards, so any thread may read it without locking.
class LocaleData
{
public:
    struct Country
    {
        QString alpha3; // upper case
        QString alpha2; // upper case
        QLocale::Country qtCountry;
        QString kidNumber; // two decimal digits, or empty
    };

    struct Language
    {
        QString code3; // ISO 639-2 (terminology code), lower case
        QString code2; // ISO 639-1, lower case, or empty
        std::optional<QLocale::Language> qtLanguage;
    };

    // (language row, country row); -1 stands for none.
    using WordbenchKey = QPair<int, int>;

    static const LocaleData& instance();

    const QVector<Country>& countries() const { return m_countries; }
    const QVector<Language>& languages() const { return m_languages; }
    // Several codes may share a key; value() gives the one entered last.
    const QMultiHash<WordbenchKey, QString>& wordbenchCodes() const { return m_wordbenchCodes; }

    // The row, or null when the number is outside the table (-1 among them).
    const Country* countryAt(int row) const;
    const Language* languageAt(int row) const;

    // Row lookups; -1 when there is none. Three-letter codes go through the indexes, two-letter codes and
    // enumerators scan the rows in order, the first equal row winning. Codes must already be in the table's
    // letter case.
    int countryRowOfAlpha3(const QString& alpha3) const;
    int countryRowOfAlpha2(const QString& alpha2) const;
    int countryRowOf(QLocale::Country country) const;
    int languageRowOfCode3(const QString& code3) const;
    int languageRowOfCode2(const QString& code2) const;
    int languageRowOf(QLocale::Language language) const;

private:
    LocaleData();

    QVector<Country> m_countries;
    QVector<Language> m_languages;
    QMultiHash<WordbenchKey, QString> m_wordbenchCodes;
    QHash<QString, int> m_countryIndex;
    QHash<QString, int> m_languageIndex;
};
