/*
 * Translates between textual language and country codes, QLocale, wordbench codes and the two row
 * numbers that a Locale holds. parse cuts the codes out of the text by position and lets the
 * setters look up their rows; format goes the other way and needs both rows to be valid. No text
 * is kept in the object: the conversions read the codes from the shared LocaleData tables.
 */
#include "shared/localization/Locale.h"

#include "shared/localization/LocaleData.h"
#include "shared/logging/Logging.h"

#include <QList>
#include <QRegularExpression>

const QString Locale::clientFormat = QStringLiteral("ll-CC");
const QString Locale::isoPairFormat = QStringLiteral("CCC_lll");
const QString Locale::noWordbenchCode = QStringLiteral("xx");

namespace {

constexpr int isoPairLength = 7;
constexpr int isoCodeLength = 3;

// The code that the pattern places at the position of the first match of the token expression.
QString codeAt(const QString& text, const QString& pattern, const QRegularExpression& token)
{
    // Only the position counts: with pattern ll-CC and text de_DE, ll stands at 0 and gives de, CC
    // stands at 3 and gives DE, and the separator is not compared. A text that ends before the
    // position gives a null code, which the setters ignore.
    const QRegularExpressionMatch match = token.match(pattern);
    if (!match.hasMatch() || match.capturedStart() >= text.size())
        return QString();
    return text.mid(match.capturedStart(), match.capturedLength());
}

// Gives the value the letter case of the token: "xx" lower, "XX" upper, "Xx" capitalised.
QString inCaseOf(const QString& token, const QString& value)
{
    if (token.at(0).isLower())
        return value.toLower();
    if (token.at(1).isUpper())
        return value.toUpper();
    return value.left(1).toUpper() + value.mid(1).toLower();
}

}

Locale::Locale(int language, int country)
    : language(language)
    , country(country)
{
}

bool Locale::isValid() const
{
    const LocaleData& data = LocaleData::instance();
    return data.languageAt(language) && data.countryAt(country);
}

Locale Locale::parse(const QString& text, const QString& pattern)
{
    if (pattern.isEmpty())
        return parse(text, text.size() == isoPairLength ? isoPairFormat : clientFormat);

    QString languageCode;
    QString countryCode;
    if (pattern == isoPairFormat) {
        languageCode = text.right(isoCodeLength);
        countryCode = text.left(isoCodeLength);
    } else {
        // The longer alternative stands first because the expression takes the first one that
        // fits; with ll in front, lll would be read as a two-letter code.
        static const QRegularExpression languageToken(
            QStringLiteral("lll|ll"), QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression countryToken(
            QStringLiteral("ccc|cc"), QRegularExpression::CaseInsensitiveOption);
        languageCode = codeAt(text, pattern, languageToken);
        countryCode = codeAt(text, pattern, countryToken);
    }

    Locale result;
    result.setLanguageCode(languageCode);
    result.setCountryCode(countryCode);
    return result;
}

QString Locale::format(const QString& pattern) const
{
    // Past this check the rows can be dereferenced below without a null test.
    if (!isValid())
        return QString();
    if (pattern.isNull() || pattern == isoPairFormat)
        return countryCode3() + QLatin1Char('_') + languageCode3();

    const LocaleData& data = LocaleData::instance();
    static const QRegularExpression token(QStringLiteral("ccc|Ccc|CCC|lll|Lll|LLL|cc|Cc|CC|ll|Ll|LL|gg|Gg|GG"));
    // Starts empty but not null, so that an empty pattern gives an empty text, distinct from the
    // null text of an invalid locale.
    QString result = QLatin1String("");
    int copied = 0;
    QRegularExpressionMatchIterator matches = token.globalMatch(pattern);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the literal text since the last token. For ll_CC and German in Germany the loop
        // appends de, then the underscore, then DE. Literal text cannot be escaped: an ll or cc
        // inside a word of the pattern is replaced too.
        result += pattern.midRef(copied, match.capturedStart() - copied);
        copied = match.capturedEnd();

        const QString name = match.captured();
        const bool threeLetters = name.size() == 3;
        QString value;
        switch (name.at(0).toLower().unicode()) {
        case 'c':
            value = threeLetters ? data.countryAt(country)->alpha3 : data.countryAt(country)->alpha2;
            break;
        case 'l':
            // code2 is empty for a language without a two-letter code, so ll-CC then gives a text
            // that begins with the hyphen.
            value = threeLetters ? data.languageAt(language)->code3 : data.languageAt(language)->code2;
            break;
        default:
            value = toWordbenchCode(true);
            break;
        }
        result += inCaseOf(name, value);
    }
    result += pattern.midRef(copied);
    return result;
}

Locale Locale::fromQLocale(const QLocale& locale)
{
    const LocaleData& data = LocaleData::instance();
    return Locale(data.languageRowOf(locale.language()), data.countryRowOf(locale.country()));
}

QLocale Locale::toQLocale() const
{
    const LocaleData& data = LocaleData::instance();
    const LocaleData::Language* row = data.languageAt(language);
    // A language may have no Qt enumerator, and an empty optional must not be dereferenced.
    if (!row || !row->qtLanguage)
        return QLocale(QLocale::AnyLanguage, QLocale::AnyCountry);
    const LocaleData::Country* countryRow = data.countryAt(country);
    return QLocale(*row->qtLanguage, countryRow ? countryRow->qtCountry : QLocale::AnyCountry);
}

Locale Locale::fromWordbenchCode(const QString& code)
{
    LOG_USE_LOGGER("Locale");
    const QString lowerCode = code.toLower();
    if (lowerCode == noWordbenchCode)
        return Locale();

    const QMultiHash<LocaleData::WordbenchKey, QString>& codes = LocaleData::instance().wordbenchCodes();
    QList<LocaleData::WordbenchKey> keys;
    // The table is keyed by rows, so finding a code means scanning its values. A code can stand
    // under a language alone, with country -1, as well as under a full pair.
    for (auto it = codes.cbegin(); it != codes.cend(); ++it) {
        if (it.value() == lowerCode)
            keys.append(it.key());
    }
    if (keys.isEmpty())
        return Locale();
    if (keys.size() > 2)
        LOG_WARN("LocaleData seems corrupted: Found more than two entries with same wordbenchCode '%1'", lowerCode);

    // A key with a country goes first: a locale built from a language-only key is not valid and
    // would format as null text.
    for (const LocaleData::WordbenchKey& key : qAsConst(keys)) {
        if (key.second >= 0)
            return Locale(key.first, key.second);
    }
    return Locale(keys.first().first, keys.first().second);
}

QString Locale::toWordbenchCode(bool fuzzyMatch) const
{
    if (!isValid())
        return noWordbenchCode;
    const QMultiHash<LocaleData::WordbenchKey, QString>& codes = LocaleData::instance().wordbenchCodes();
    const QString exact = codes.value(LocaleData::WordbenchKey(language, country));
    if (!exact.isEmpty())
        return exact;
    // Language-wide codes are stored under the pair (language, -1).
    if (fuzzyMatch) {
        const QString ofLanguage = codes.value(LocaleData::WordbenchKey(language, -1));
        if (!ofLanguage.isEmpty())
            return ofLanguage;
    }
    return noWordbenchCode;
}

QString Locale::languageCode3() const
{
    const LocaleData::Language* row = LocaleData::instance().languageAt(language);
    return row ? row->code3 : QString();
}

QString Locale::countryCode3() const
{
    const LocaleData::Country* row = LocaleData::instance().countryAt(country);
    return row ? row->alpha3 : QString();
}

QString Locale::kidCountryCode() const
{
    const LocaleData::Country* row = LocaleData::instance().countryAt(country);
    return row ? row->kidNumber : QString();
}

void Locale::setLanguageCode(const QString& code)
{
    const LocaleData& data = LocaleData::instance();
    const QString lowerCode = code.toLower();
    if (lowerCode.size() == 2) {
        const int row = data.languageRowOfCode2(lowerCode);
        if (row >= 0)
            language = row;
    } else if (lowerCode.size() == isoCodeLength) {
        // An unknown three-letter code stores -1 here, whereas an unknown two-letter code above
        // keeps the old row. In parse both end unset, since it starts from -1; the difference
        // shows on a locale that already has rows.
        language = data.languageRowOfCode3(lowerCode);
    }
}

void Locale::setCountryCode(const QString& code)
{
    const LocaleData& data = LocaleData::instance();
    const QString upperCode = code.toUpper();
    if (upperCode.size() == 2) {
        // ClientLocale's systemLanguage relies on an unknown two-letter code changing nothing
        // here: the country that Qt resolved then stays.
        const int row = data.countryRowOfAlpha2(upperCode);
        if (row >= 0)
            country = row;
    } else if (upperCode.size() == isoCodeLength) {
        country = data.countryRowOfAlpha3(upperCode);
    }
}
