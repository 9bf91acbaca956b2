/*
 * Checks Locale, which holds a row number for a language and one for a country, together with the
 * LocaleData tables that these rows point into. Text, QLocale objects and Wordbench codes are
 * converted to rows and back, with expectations mostly written as three-letter codes so that they
 * do not depend on row positions. A negative row marks an unset part, and the tests pin what the
 * conversions give for it. Some tests walk whole tables or carry full lists of expected values, so
 * a change to the table data has to be matched here in several places.
 */
#include "shared/localization/Locale.h"
#include "shared/localization/LocaleData.h"

#include <QSet>
#include <QTest>

namespace {

// A locale from its three-letter codes; an empty code leaves that part unset.
Locale locale(const QString& language3, const QString& country3)
{
    Locale result;
    // An unknown three-letter code unsets its part without any error, so a mistyped code in a data
    // row shows up only as a failed comparison later.
    result.setLanguageCode(language3);
    result.setCountryCode(country3);
    return result;
}

}

class tst_Locale : public QObject
{
    Q_OBJECT

private slots:
    void tablesHaveTheirShape();
    void everyCodeFindsItsOwnRow();
    void sharedEnumeratorsResolveToTheEarlierRow();
    void parse_data();
    void parse();
    void format_data();
    void format();
    void toWordbenchCode_data();
    void toWordbenchCode();
    void fromWordbenchCode_data();
    void fromWordbenchCode();
    void fromQLocale_data();
    void fromQLocale();
    void toQLocale_data();
    void toQLocale();
    void kidCountryCode_data();
    void kidCountryCode();
    void codeLookupKeepsOrUnsetsTheRow();
    void rowsOutsideTheTablesAreUnset();
    void kidNumbersOfEveryCountry();
    void languagesWithoutQtEnumerator();
    void everyWordbenchCode_data();
    void everyWordbenchCode();
};

void tst_Locale::tablesHaveTheirShape()
{
    const LocaleData& data = LocaleData::instance();
    // Size and end rows are pinned together because Locale stores plain row numbers.
    // rowsOutsideTheTablesAreUnset relies on the same sizes: 249 and 416 are the first rows past
    // the end.
    QCOMPARE(data.countries().size(), 249);
    QCOMPARE(data.countries().first().alpha3, QStringLiteral("ABW"));
    QCOMPARE(data.countries().last().alpha3, QStringLiteral("ZWE"));
    QCOMPARE(data.languages().size(), 416);
    QCOMPARE(data.languages().first().code3, QStringLiteral("aar"));
    QCOMPARE(data.languages().last().code3, QStringLiteral("zza"));

    // Both columns are optional. Of the 416 languages, 184 have a two-letter code and 192 have no
    // Qt enumerator, which leaves 224 that can be converted to a QLocale of their own.
    int withCode2 = 0;
    int withoutEnumerator = 0;
    for (const LocaleData::Language& language : data.languages()) {
        withCode2 += language.code2.isEmpty() ? 0 : 1;
        withoutEnumerator += language.qtLanguage ? 0 : 1;
    }
    QCOMPARE(withCode2, 184);
    QCOMPARE(withoutEnumerator, 192);

    int withKid = 0;
    // The set drops duplicates, so its size equals the number of countries only if no two of them
    // share an enumerator. That makes the way back from enumerator to row unambiguous for
    // countries, which it is not for languages.
    QSet<int> enumerators;
    for (const LocaleData::Country& country : data.countries()) {
        withKid += country.kidNumber.isEmpty() ? 0 : 1;
        enumerators.insert(country.qtCountry);
    }
    QCOMPARE(withKid, 61);
    QCOMPARE(enumerators.size(), 249);
    // If a row carried AnyCountry, a QLocale without a country, such as the C locale, would be
    // taken for that country.
    QVERIFY(!enumerators.contains(QLocale::AnyCountry));

    QCOMPARE(data.wordbenchCodes().size(), 101);
    QSet<QString> codes;
    for (const QString& code : data.wordbenchCodes())
        codes.insert(code);
    // 101 entries hold only 58 different codes, so a code can belong to more than one entry and a
    // lookup by code has to settle on one of them.
    QCOMPARE(codes.size(), 58);
}

// Looks up each row by its own codes and expects the same row number back. If two rows shared a
// code, at least one of them would get the other's number and fail, so this also proves that the
// codes are unique within their table.
void tst_Locale::everyCodeFindsItsOwnRow()
{
    const LocaleData& data = LocaleData::instance();
    for (int row = 0; row < data.languages().size(); ++row) {
        const LocaleData::Language& language = data.languages()[row];
        // The table holds language codes in lower case, so the upper-cased text also covers case
        // folding for every row. "ABW" merely fills the country part of the pattern.
        QCOMPARE(
            Locale::parse(language.code3.toUpper() + QStringLiteral("-ABW"), QStringLiteral("lll-ccc")).language, row);
        // Rows without a two-letter code can't be reached through the client form and are left
        // out.
        if (!language.code2.isEmpty())
            QCOMPARE(Locale::parse(language.code2 + QStringLiteral("-AW"), Locale::clientFormat).language, row);
    }
    for (int row = 0; row < data.countries().size(); ++row) {
        const LocaleData::Country& country = data.countries()[row];
        // The country goes in as lower case and must come out as the table's upper case: "en-de"
        // is read as Germany and formatted as "en-DE".
        const Locale viaAlpha2 = Locale::parse(QStringLiteral("en-") + country.alpha2.toLower(), Locale::clientFormat);
        QCOMPARE(viaAlpha2.country, row);
        QCOMPARE(viaAlpha2.format(Locale::clientFormat), QStringLiteral("en-") + country.alpha2);
        // Without a pattern, seven characters are read as country, separator and language, as in
        // "ABW_eng".
        QCOMPARE(Locale::parse(country.alpha3 + QStringLiteral("_eng"), QString()).country, row);
        QCOMPARE(data.countryRowOf(country.qtCountry), row);
    }
}

// Three pairs of languages share one Qt enumerator each: "nob" and "nor", "fil" and "tgl", "aka"
// and "twi". Both of a pair convert to the same QLocale language, but the way back can yield only
// one row, the earlier. The round trip therefore loses information: "nor" becomes NorwegianBokmal
// and returns as "nob".
void tst_Locale::sharedEnumeratorsResolveToTheEarlierRow()
{
    QCOMPARE(locale("nor", "NOR").toQLocale().language(), QLocale::NorwegianBokmal);
    QCOMPARE(Locale::fromQLocale(QLocale(QLocale::NorwegianBokmal, QLocale::Norway)), locale("nob", "NOR"));
    QCOMPARE(locale("tgl", "PHL").toQLocale().language(), QLocale::Filipino);
    QCOMPARE(Locale::fromQLocale(QLocale(QLocale::Filipino, QLocale::Philippines)), locale("fil", "PHL"));
    QCOMPARE(locale("twi", "GHA").toQLocale().language(), QLocale::Akan);
    QCOMPARE(Locale::fromQLocale(QLocale(QLocale::Akan, QLocale::Ghana)), locale("aka", "GHA"));
}

void tst_Locale::parse_data()
{
    QTest::addColumn<QString>("text");
    // The tokens in the pattern tell at which position and with which length a code is cut from
    // the text. With "CC/ll", the text "US/en" gives the country from position 0 and the language
    // from position 3. An empty pattern leaves the choice of form to the length of the text.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");

    QTest::newRow("client form") << "de-DE"
                                 << "ll-CC"
                                 << "deu"
                                 << "DEU";
    QTest::newRow("codes are case-folded") << "DE-de"
                                           << "ll-CC"
                                           << "deu"
                                           << "DEU";
    QTest::newRow("separators play no part") << "de_DE"
                                             << "ll-CC"
                                             << "deu"
                                             << "DEU";
    QTest::newRow("catalogue form") << "pt_BR"
                                    << "ll_CC"
                                    << "por"
                                    << "BRA";
    QTest::newRow("ISO pair") << "DEU_deu"
                              << "CCC_lll"
                              << "deu"
                              << "DEU";
    // Characters between the tokens are skipped, not compared, so the hyphen passes where the
    // pattern has an underscore.
    QTest::newRow("ISO pair, any middle") << "DEU-deu"
                                          << "CCC_lll"
                                          << "deu"
                                          << "DEU";
    QTest::newRow("no pattern, 7 characters") << "DEU_deu"
                                              << ""
                                              << "deu"
                                              << "DEU";
    QTest::newRow("no pattern, client form") << "de-DE"
                                             << ""
                                             << "deu"
                                             << "DEU";
    QTest::newRow("no pattern, catalogue form") << "nb_NO"
                                                << ""
                                                << "nob"
                                                << "NOR";
    QTest::newRow("country first") << "US/en"
                                   << "CC/ll"
                                   << "eng"
                                   << "USA";
    QTest::newRow("three-letter tokens") << "zho:TWN"
                                         << "lll:ccc"
                                         << "zho"
                                         << "TWN";
    QTest::newRow("legacy Norwegian") << "no-NO"
                                      << "ll-CC"
                                      << "nor"
                                      << "NOR";
    // The country token starts at position 3, past the end of a two-character text. The country
    // stays unset and the language is still read.
    QTest::newRow("country beyond the text") << "de"
                                             << "ll-CC"
                                             << "deu"
                                             << "";
    QTest::newRow("unknown language and country") << "xx-YY"
                                                  << "ll-CC"
                                                  << ""
                                                  << "";
    // The two parts are looked up independently, so an unknown country does not discard a known
    // language.
    QTest::newRow("unknown country") << "de-XX"
                                     << "ll-CC"
                                     << "deu"
                                     << "";
    QTest::newRow("unknown three-letter codes") << "QQQ_qqq"
                                                << ""
                                                << ""
                                                << "";
    // Seven characters without a pattern are cut as "eng", "l" and "ish". Neither "eng" as a
    // country nor "ish" as a language is known, so nothing is set.
    QTest::newRow("seven letters read as ISO pair") << "english"
                                                    << ""
                                                    << ""
                                                    << "";
    // The three-letter language token finds only "de" left in the text. A code cut short is not
    // taken for a two-letter one, so the language stays unset.
    QTest::newRow("short ISO pair") << "DEU_de"
                                    << "CCC_lll"
                                    << ""
                                    << "DEU";
    QTest::newRow("empty text") << ""
                                << "ll-CC"
                                << ""
                                << "";
    // Only runs of the letters l and c are tokens, so this pattern names no part to read.
    QTest::newRow("pattern without tokens") << "de-DE"
                                            << "xx-YY"
                                            << ""
                                            << "";
}

void tst_Locale::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QString, language);
    QFETCH(QString, country);

    const Locale parsed = Locale::parse(text, pattern);
    QCOMPARE(parsed.languageCode3(), language);
    QCOMPARE(parsed.countryCode3(), country);
    // The rows are checked in addition to the codes because a row beyond the table also yields an
    // empty code. An unset part must be negative.
    QCOMPARE(parsed.language < 0, language.isEmpty());
    QCOMPARE(parsed.country < 0, country.isEmpty());
}

void tst_Locale::format_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    // QCOMPARE treats a null and an empty QString as equal, so the difference needs a column of
    // its own: null means that the locale could not be formatted, empty that the result has no
    // characters.
    QTest::addColumn<bool>("expectNull");

    const QString null;
    QTest::newRow("client form") << "deu"
                                 << "DEU"
                                 << "ll-CC"
                                 << "de-DE" << false;
    QTest::newRow("catalogue form") << "deu"
                                    << "DEU"
                                    << "ll_CC"
                                    << "de_DE" << false;
    QTest::newRow("ISO pair") << "deu"
                              << "DEU"
                              << "CCC_lll"
                              << "DEU_deu" << false;
    // A null pattern selects the ISO pair form, while the empty pattern in the next row is taken
    // literally and gives an empty text.
    QTest::newRow("null pattern") << "deu"
                                  << "DEU" << null << "DEU_deu" << false;
    QTest::newRow("empty pattern") << "deu"
                                   << "DEU"
                                   << ""
                                   << "" << false;
    // The letter case of a token sets the case of its output, so "Ll" gives "Pt". The token "gg"
    // stands for the Wordbench code, here "br"; the space and the brackets are copied.
    QTest::newRow("letter cases, Brazil") << "por"
                                          << "BRA"
                                          << "Ll (Cc) gg"
                                          << "Pt (Br) br" << false;
    QTest::newRow("letter cases, Portugal") << "por"
                                            << "PRT"
                                            << "Ll (Cc) gg"
                                            << "Pt (Pt) pt" << false;
    QTest::newRow("three letters") << "deu"
                                   << "AUT"
                                   << "Lll/LLL/lll Ccc/CCC/ccc"
                                   << "Deu/DEU/deu Aut/AUT/aut" << false;
    QTest::newRow("wordbench upper") << "eng"
                                     << "USA"
                                     << "GG|Gg"
                                     << "US|Us" << false;
    // Austria has no Wordbench code of its own. The "gg" token accepts the code of the language
    // instead, as toWordbenchCode does with fuzzyMatch.
    QTest::newRow("wordbench fuzzy") << "deu"
                                     << "AUT"
                                     << "gg"
                                     << "de" << false;
    // When not even the language has a code, the token is filled with the marker for no code
    // rather than left empty.
    QTest::newRow("wordbench none") << "aar"
                                    << "ABW"
                                    << "gg"
                                    << "xx" << false;
    QTest::newRow("mixed case is no token") << "deu"
                                            << "DEU"
                                            << "lL-cC"
                                            << "lL-cC" << false;
    // The longer token has to be tried first: "ccc" becomes "deu" and the remaining "c" is copied,
    // giving "deuc". Trying "cc" first would give "dede".
    QTest::newRow("three-letter token wins") << "deu"
                                             << "DEU"
                                             << "cccc"
                                             << "deuc" << false;
    // Filipino has a row but no two-letter code. The locale is still valid, so the token becomes
    // empty and the result is "-PH" instead of null.
    QTest::newRow("language without ISO 639-1") << "fil"
                                                << "PHL"
                                                << "ll-CC"
                                                << "-PH" << false;
    // Both parts must be set for any output. A missing one gives null whatever the pattern is,
    // even if the pattern could be filled in part.
    QTest::newRow("no country") << "deu"
                                << ""
                                << "ll-CC" << null << true;
    QTest::newRow("no country, null pattern") << "deu"
                                              << "" << null << null << true;
    QTest::newRow("no language") << ""
                                 << "DEU"
                                 << "CCC_lll" << null << true;
}

void tst_Locale::format()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QFETCH(bool, expectNull);

    const QString formatted = locale(language, country).format(pattern);
    QCOMPARE(formatted, expected);
    QCOMPARE(formatted.isNull(), expectNull);
}

void tst_Locale::toWordbenchCode_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<bool>("fuzzyMatch");
    QTest::addColumn<QString>("expected");

    QTest::newRow("exact") << "deu"
                           << "DEU" << false << "de";
    // English also has the entry "ww", which belongs to no country. It must not hide "en" for the
    // United Kingdom.
    QTest::newRow("later entry found first") << "eng"
                                             << "GBR" << false << "en";
    QTest::newRow("country of its own") << "eng"
                                        << "USA" << false << "us";
    // Without fuzzyMatch only an entry for this very language and country counts, so Austria gets
    // "xx". The next row allows the code of the language and gets "de".
    QTest::newRow("Austria, exact") << "deu"
                                    << "AUT" << false << "xx";
    QTest::newRow("Austria, fuzzy") << "deu"
                                    << "AUT" << true << "de";
    // fuzzyMatch replaces a country that has no code, not one that is missing: an incomplete
    // locale has no code.
    QTest::newRow("no country, fuzzy") << "deu"
                                       << "" << true << "xx";
    QTest::newRow("Australia") << "eng"
                               << "AUS" << true << "en";
    // An entry of the country's own goes before the code of the language, even with fuzzyMatch.
    // Argentina gets "ar" and not "es".
    QTest::newRow("Argentina") << "spa"
                               << "ARG" << true << "ar";
    QTest::newRow("Chile") << "spa"
                           << "CHL" << true << "cl";
    QTest::newRow("Hong Kong") << "zho"
                               << "HKG" << true << "hk";
    // Portuguese has the codes "br" and "pt". A country with neither gets "pt", so the choice
    // among a language's codes is fixed and not just the first in alphabetical order.
    QTest::newRow("Angola") << "por"
                            << "AGO" << true << "pt";
    QTest::newRow("Norwegian") << "nob"
                               << "NOR" << false << "no";
    QTest::newRow("language without code") << "aar"
                                           << "ETH" << true << "xx";
    QTest::newRow("invalid") << ""
                             << "" << true << "xx";
}

void tst_Locale::toWordbenchCode()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(bool, fuzzyMatch);
    QFETCH(QString, expected);

    QCOMPARE(locale(language, country).toWordbenchCode(fuzzyMatch), expected);
}

void tst_Locale::fromWordbenchCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");

    QTest::newRow("de") << "de"
                        << "deu"
                        << "DEU";
    // Codes are matched without regard to letter case.
    QTest::newRow("upper case") << "EN"
                                << "eng"
                                << "GBR";
    QTest::newRow("us") << "us"
                        << "eng"
                        << "USA";
    QTest::newRow("only with country") << "br"
                                       << "por"
                                       << "BRA";
    QTest::newRow("Vatican") << "la"
                             << "lat"
                             << "VAT";
    // This code stands for a language alone, so the resulting locale has no country and is not
    // complete.
    QTest::newRow("only without country") << "ww"
                                          << "eng"
                                          << "";
    QTest::newRow("no language") << "yu"
                                 << ""
                                 << "";
    // The marker for no code, a listed code without a language such as "yu", an unlisted code and
    // an empty text all give an entirely unset locale, so a caller can't tell them apart from the
    // result.
    QTest::newRow("no code") << "xx"
                             << ""
                             << "";
    QTest::newRow("unlisted") << "zz"
                              << ""
                              << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void tst_Locale::fromWordbenchCode()
{
    QFETCH(QString, code);
    QFETCH(QString, language);
    QFETCH(QString, country);

    const Locale result = Locale::fromWordbenchCode(code);
    QCOMPARE(result.languageCode3(), language);
    QCOMPARE(result.countryCode3(), country);
}

void tst_Locale::fromQLocale_data()
{
    QTest::addColumn<QLocale>("qlocale");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");

    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "deu"
                            << "DEU";
    QTest::newRow("by name") << QLocale(QStringLiteral("pt-BR")) << "por"
                             << "BRA";
    QTest::newRow("Nynorsk") << QLocale(QLocale::NorwegianNynorsk, QLocale::Norway) << "nno"
                             << "NOR";
    QTest::newRow("Chinese of Taiwan") << QLocale(QLocale::Chinese, QLocale::Taiwan) << "zho"
                                       << "TWN";
    // The tables have a row for "arg" but no Qt enumerator in it, so Aragonese is not found. The
    // country is converted on its own and is kept.
    QTest::newRow("language without a row") << QLocale(QLocale::Aragonese, QLocale::Spain) << ""
                                            << "ESP";
    // The C locale has neither a language row nor a country, and so converts to an unset locale.
    QTest::newRow("C") << QLocale::c() << ""
                       << "";
}

void tst_Locale::fromQLocale()
{
    QFETCH(QLocale, qlocale);
    QFETCH(QString, language);
    QFETCH(QString, country);

    const Locale result = Locale::fromQLocale(qlocale);
    QCOMPARE(result.languageCode3(), language);
    QCOMPARE(result.countryCode3(), country);
}

void tst_Locale::toQLocale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QLocale>("expected");

    QTest::newRow("German") << "deu"
                            << "DEU" << QLocale(QLocale::German, QLocale::Germany);
    QTest::newRow("Arabic") << "ara"
                            << "ARE" << QLocale(QLocale::Arabic, QLocale::UnitedArabEmirates);
    // A missing country is passed on as AnyCountry, and the language is kept.
    QTest::newRow("no country") << "fra"
                                << "" << QLocale(QLocale::French, QLocale::AnyCountry);
    // Without a language the country is dropped as well, so Germany leaves no trace in the result.
    // The same holds for a language that has a row but no enumerator, as in the next row.
    QTest::newRow("no language") << ""
                                 << "DEU" << QLocale(QLocale::AnyLanguage, QLocale::AnyCountry);
    QTest::newRow("no enumerator") << "arg"
                                   << "ESP" << QLocale(QLocale::AnyLanguage, QLocale::AnyCountry);
}

void tst_Locale::toQLocale()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QLocale, expected);

    QCOMPARE(locale(language, country).toQLocale(), expected);
}

void tst_Locale::kidCountryCode_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    // The number is a text of two digits, so its leading zero has to be kept: Germany is "06", not
    // "6".
    QTest::addColumn<QString>("expected");

    QTest::newRow("Germany") << "deu"
                             << "DEU"
                             << "06";
    QTest::newRow("Austria") << "deu"
                             << "AUT"
                             << "67";
    QTest::newRow("United States") << "eng"
                                   << "USA"
                                   << "45";
    QTest::newRow("South Africa") << "afr"
                                  << "ZAF"
                                  << "64";
    // A country without a number and a missing country both give an empty text.
    QTest::newRow("outside the numbering") << "fra"
                                           << "BEL"
                                           << "";
    QTest::newRow("no country") << "deu"
                                << ""
                                << "";
}

void tst_Locale::kidCountryCode()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QString, expected);

    QCOMPARE(locale(language, country).kidCountryCode(), expected);
}

// The setters distinguish two kinds of failure. A text that is not three letters long, here "qq",
// "dutch" and a null string, leaves the part as it was, while an unknown code of three letters
// unsets it. The steps work on one object, so the checks for keeping the row must come before the
// one that clears it.
void tst_Locale::codeLookupKeepsOrUnsetsTheRow()
{
    Locale german = locale("deu", "DEU");
    german.setLanguageCode(QStringLiteral("qq"));
    german.setCountryCode(QStringLiteral("QQ"));
    QCOMPARE(german, locale("deu", "DEU"));
    german.setLanguageCode(QStringLiteral("dutch"));
    german.setCountryCode(QString());
    QCOMPARE(german, locale("deu", "DEU"));
    german.setLanguageCode(QStringLiteral("qqq"));
    german.setCountryCode(QStringLiteral("QQQ"));
    QCOMPARE(german, Locale());
}

// A row number can be given directly, so the accessors must check the upper bound too and treat
// such a row as unset instead of reading past the table.
void tst_Locale::rowsOutsideTheTablesAreUnset()
{
    // With 416 languages and 249 countries the last rows are 415 and 248, so these are the first
    // invalid numbers. The final check of this test confirms that the last rows are still valid.
    const Locale outside(416, 249);
    QVERIFY(!outside.isValid());
    QCOMPARE(outside.format(Locale::clientFormat), QString());
    QCOMPARE(outside.languageCode3(), QString());
    QCOMPARE(outside.countryCode3(), QString());
    QCOMPARE(outside.kidCountryCode(), QString());
    QCOMPARE(outside.toWordbenchCode(true), Locale::noWordbenchCode);
    QCOMPARE(outside.toQLocale(), QLocale(QLocale::AnyLanguage, QLocale::AnyCountry));
    QVERIFY(Locale(415, 248).isValid());
}

void tst_Locale::kidNumbersOfEveryCountry()
{
    // The whole KID numbering; every other country has none.
    const QString numbering = QStringLiteral(
        "ALB 70 ARE 49 ARG 40 AUS 66 AUT 67 BGR 36 BIH 25 BLR 59 BRA 19 CAN 71 CHE 68 CHL 41 CHN 18 COL 42 CZE 31 "
        "DEU 06 DNK 20 EGY 46 ESP 09 EST 52 FIN 37 FRA 08 GBR 07 GRC 27 GTM 72 HKG 54 HRV 26 HUN 32 IDN 51 IND 38 "
        "IRN 61 ISR 50 ITA 10 JPN 22 KEN 63 KOR 21 LTU 44 LVA 43 MEX 39 NLD 13 NOR 34 NZL 73 PAK 62 PER 56 PHL 28 "
        "POL 11 PRT 17 ROU 33 RUS 15 SRB 55 SVK 35 SVN 60 SWE 23 THA 48 TUR 14 TWN 16 UKR 47 USA 45 VEN 57 VNM 53 "
        "ZAF 64");
    const QStringList words = numbering.split(QLatin1Char(' '));
    QHash<QString, QString> expected;
    // Country codes and numbers alternate, so the words are taken in pairs. The bound index + 1
    // keeps a stray last word from being read as half a pair.
    for (int index = 0; index + 1 < words.size(); index += 2)
        expected.insert(words[index], words[index + 1]);
    // A country listed twice would overwrite its first number and lower the count. 61 is also the
    // number of table rows with a number in tablesHaveTheirShape.
    QCOMPARE(expected.size(), 61);

    const LocaleData& data = LocaleData::instance();
    for (int row = 0; row < data.countries().size(); ++row) {
        const Locale english(data.languageRowOfCode3(QStringLiteral("eng")), row);
        // value() returns a null string for a country that is not in the list, which QCOMPARE
        // treats as equal to an empty one. The loop thus also proves that no other country has a
        // number: "DEU" must give "06" and "BEL" nothing.
        QCOMPARE(english.kidCountryCode(), expected.value(english.countryCode3()));
    }
}

void tst_Locale::languagesWithoutQtEnumerator()
{
    // These convert to Qt's locale of any language (the default one); all others to Qt's locale of their own.
    const QStringList withoutEnumerator = QStringLiteral(
        "ace ach ada ady afh ain ale alt ang anp arg arn arp arw awa bal bej bho bik bin bla bra bua cad car ceb chb "
        "chg chk chm chn cho chp chy crh csb dak dar del den dge din dsb dum dyu efi eka elx enm fan fat fon frm fro "
        "frr frs gay gba gil gmh goh gon gor grb gwi hai hil hit hmn hsb hup iba ido ilo jbo jpr jrb kaa kac kaw kbd "
        "kha kho kmb kos krc krl kru kum kut lad lah lam lez lol loz lua lui lun lus mad mag mai mak mdf mdr men mga "
        "mic min mnc moh mos mus mwl mwr myv nap new nia niu nog non nqo nwc nym nyo nzi osa ota pag pam pap pau pon "
        "pro raj rap rar roh rom rup sad sah sas scn sco sel shn sma smj smn sms snk sog srn srr suk sus sux syc tem "
        "ter tet tiv tkl tlh tli tmh tog tpi tsi tum tvl tyv udm umb und vol vot wal war was wln xal yao yap zap zbl "
        "zen zun zza")
                                              .split(QLatin1Char(' '));
    // Must agree with the count of languages without an enumerator in tablesHaveTheirShape.
    QCOMPARE(withoutEnumerator.size(), 192);

    const LocaleData& data = LocaleData::instance();
    for (const LocaleData::Language& language : data.languages()) {
        // Germany is the same for all languages, so any difference between the results comes from
        // the language alone.
        const Locale inGermany(data.languageRowOfCode3(language.code3), data.countryRowOfAlpha3(QStringLiteral("DEU")));
        if (withoutEnumerator.contains(language.code3)) {
            // The message names the language code, without which a failure inside the loop would
            // not tell which row is wrong.
            QVERIFY2(!language.qtLanguage, qPrintable(language.code3));
            QCOMPARE(inGermany.toQLocale(), QLocale(QLocale::AnyLanguage, QLocale::AnyCountry));
        } else {
            // The check also protects the next line: it leaves the function if the optional is
            // empty, before it is dereferenced.
            QVERIFY2(language.qtLanguage, qPrintable(language.code3));
            QCOMPARE(inGermany.toQLocale(), QLocale(*language.qtLanguage, QLocale::Germany));
        }
    }
}

void tst_Locale::everyWordbenchCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("language");
    // The country of the code's entry with a country; empty when it has only an entry without.
    QTest::addColumn<QString>("country");
    // What a country of the language without a code of its own gets with fuzzyMatch.
    QTest::addColumn<QString>("ofLanguage");

    // Each row holds code, language, country and ofLanguage, in the order of the columns above.
    // For "br" that means Portuguese and Brazil when read, while Portuguese in a country without a
    // code gives "pt".
    const char* const rows[][4] = {
        { "za", "afr", "ZAF", "za" },
        { "ae", "ara", "ARE", "ae" },
        { "eg", "ara", "EGY", "ae" },
        { "by", "bel", "BLR", "by" },
        { "bg", "bul", "BGR", "bg" },
        { "cz", "ces", "CZE", "cz" },
        { "dk", "dan", "DNK", "dk" },
        { "de", "deu", "DEU", "de" },
        { "gr", "ell", "GRC", "gr" },
        // Entered before "en" under the same key, so "en" is found there.
        { "ww", "eng", "", "en" },
        { "en", "eng", "GBR", "en" },
        { "us", "eng", "USA", "en" },
        { "ee", "est", "EST", "ee" },
        { "ir", "fas", "IRN", "ir" },
        { "fi", "fin", "FIN", "fi" },
        { "fr", "fra", "FRA", "fr" },
        { "il", "heb", "ISR", "il" },
        { "in", "hin", "IND", "in" },
        { "hr", "hrv", "HRV", "hr" },
        { "hu", "hun", "HUN", "hu" },
        { "id", "ind", "IDN", "id" },
        { "it", "ita", "ITA", "it" },
        { "jp", "jpn", "JPN", "jp" },
        { "kr", "kor", "KOR", "kr" },
        { "la", "lat", "VAT", "la" },
        { "lv", "lav", "LVA", "lv" },
        { "lt", "lit", "LTU", "lt" },
        { "nl", "nld", "NLD", "nl" },
        { "no", "nob", "NOR", "no" },
        { "pl", "pol", "POL", "pl" },
        { "br", "por", "BRA", "pt" },
        { "pt", "por", "PRT", "pt" },
        { "ro", "ron", "ROU", "ro" },
        { "ru", "rus", "RUS", "ru" },
        { "sk", "slk", "SVK", "sk" },
        { "si", "slv", "SVN", "si" },
        { "ar", "spa", "ARG", "es" },
        { "cl", "spa", "CHL", "es" },
        { "co", "spa", "COL", "es" },
        { "es", "spa", "ESP", "es" },
        { "mx", "spa", "MEX", "es" },
        { "pa", "spa", "PAN", "es" },
        { "pe", "spa", "PER", "es" },
        { "ve", "spa", "VEN", "es" },
        { "rs", "srp", "SRB", "rs" },
        { "ke", "swa", "KEN", "ke" },
        { "se", "swe", "SWE", "se" },
        { "ph", "tgl", "PHL", "ph" },
        { "th", "tha", "THA", "th" },
        { "tr", "tur", "TUR", "tr" },
        { "ua", "ukr", "UKR", "ua" },
        { "pk", "urd", "PAK", "pk" },
        { "vn", "vie", "VNM", "vn" },
        { "cn", "zho", "CHN", "cn" },
        { "hk", "zho", "HKG", "cn" },
        { "tw", "zho", "TWN", "cn" },
    };
    // The code doubles as the name of the test row, so a failure is reported under the code
    // concerned.
    for (const auto& row : rows)
        QTest::newRow(row[0]) << row[0] << row[1] << row[2] << row[3];
}

void tst_Locale::everyWordbenchCode()
{
    QFETCH(QString, code);
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QString, ofLanguage);

    const Locale found = Locale::fromWordbenchCode(code);
    QCOMPARE(found.languageCode3(), language);
    QCOMPARE(found.countryCode3(), country);
    // An entry without a country, here "ww", can't be converted back, as a locale needs both parts
    // to get a code.
    if (!country.isEmpty()) {
        QCOMPARE(found.toWordbenchCode(false), code);
        // Allowing the code of the language must not replace an exact match: "mx" stays "mx"
        // although Spanish as a whole gives "es".
        QCOMPARE(found.toWordbenchCode(true), code);
    }

    // Antarctica has no code in any language.
    const Locale elsewhere = locale(language, QStringLiteral("ATA"));
    QCOMPARE(elsewhere.toWordbenchCode(false), Locale::noWordbenchCode);
    // With no entry for the country, the result depends on the language alone, so rows of one
    // language expect the same code: "ar", "cl" and "es" all lead to "es".
    QCOMPARE(elsewhere.toWordbenchCode(true), ofLanguage);
}

// No child processes are started here, so the stock main function is enough. It creates a
// QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(tst_Locale)
#include "tst_Locale.moc"
