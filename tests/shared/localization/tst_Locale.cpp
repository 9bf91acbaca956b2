#include "localization/Locale.h"
#include "localization/LocaleData.h"

#include <QSet>
#include <QtTest>

namespace {

// A locale from its three-letter codes; an empty code leaves that part unset.
Locale locale(const QString& language3, const QString& country3)
{
    Locale result;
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
};

void tst_Locale::tablesHaveTheirShape()
{
    const LocaleData& data = LocaleData::instance();
    QCOMPARE(data.countries().size(), 249);
    QCOMPARE(data.countries().first().alpha3, QStringLiteral("ABW"));
    QCOMPARE(data.countries().last().alpha3, QStringLiteral("ZWE"));
    QCOMPARE(data.languages().size(), 416);
    QCOMPARE(data.languages().first().code3, QStringLiteral("aar"));
    QCOMPARE(data.languages().last().code3, QStringLiteral("zza"));

    int withCode2 = 0;
    int withoutEnumerator = 0;
    for (const LocaleData::Language& language : data.languages()) {
        withCode2 += language.code2.isEmpty() ? 0 : 1;
        withoutEnumerator += language.qtLanguage ? 0 : 1;
    }
    QCOMPARE(withCode2, 184);
    QCOMPARE(withoutEnumerator, 192);

    int withKid = 0;
    QSet<int> enumerators;
    for (const LocaleData::Country& country : data.countries()) {
        withKid += country.kidNumber.isEmpty() ? 0 : 1;
        enumerators.insert(country.qtCountry);
    }
    QCOMPARE(withKid, 61);
    QCOMPARE(enumerators.size(), 249);
    QVERIFY(!enumerators.contains(QLocale::AnyCountry));

    QCOMPARE(data.wordbenchCodes().size(), 101);
    QSet<QString> codes;
    for (const QString& code : data.wordbenchCodes())
        codes.insert(code);
    QCOMPARE(codes.size(), 58);
}

void tst_Locale::everyCodeFindsItsOwnRow()
{
    const LocaleData& data = LocaleData::instance();
    for (int row = 0; row < data.languages().size(); ++row) {
        const LocaleData::Language& language = data.languages()[row];
        QCOMPARE(
            Locale::parse(language.code3.toUpper() + QStringLiteral("-ABW"), QStringLiteral("lll-ccc")).language, row);
        if (!language.code2.isEmpty())
            QCOMPARE(Locale::parse(language.code2 + QStringLiteral("-AW"), Locale::clientFormat).language, row);
    }
    for (int row = 0; row < data.countries().size(); ++row) {
        const LocaleData::Country& country = data.countries()[row];
        const Locale viaAlpha2 = Locale::parse(QStringLiteral("en-") + country.alpha2.toLower(), Locale::clientFormat);
        QCOMPARE(viaAlpha2.country, row);
        QCOMPARE(viaAlpha2.format(Locale::clientFormat), QStringLiteral("en-") + country.alpha2);
        QCOMPARE(Locale::parse(country.alpha3 + QStringLiteral("_eng"), QString()).country, row);
        QCOMPARE(data.countryRowOf(country.qtCountry), row);
    }
}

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
    QTest::newRow("country beyond the text") << "de"
                                             << "ll-CC"
                                             << "deu"
                                             << "";
    QTest::newRow("unknown language and country") << "xx-YY"
                                                  << "ll-CC"
                                                  << ""
                                                  << "";
    QTest::newRow("unknown country") << "de-XX"
                                     << "ll-CC"
                                     << "deu"
                                     << "";
    QTest::newRow("unknown three-letter codes") << "QQQ_qqq"
                                                << ""
                                                << ""
                                                << "";
    QTest::newRow("seven letters read as ISO pair") << "english"
                                                    << ""
                                                    << ""
                                                    << "";
    QTest::newRow("short ISO pair") << "DEU_de"
                                    << "CCC_lll"
                                    << ""
                                    << "DEU";
    QTest::newRow("empty text") << ""
                                << "ll-CC"
                                << ""
                                << "";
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
    QCOMPARE(parsed.language < 0, language.isEmpty());
    QCOMPARE(parsed.country < 0, country.isEmpty());
}

void tst_Locale::format_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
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
    QTest::newRow("null pattern") << "deu"
                                  << "DEU" << null << "DEU_deu" << false;
    QTest::newRow("empty pattern") << "deu"
                                   << "DEU"
                                   << ""
                                   << "" << false;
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
    QTest::newRow("wordbench fuzzy") << "deu"
                                     << "AUT"
                                     << "gg"
                                     << "de" << false;
    QTest::newRow("wordbench none") << "aar"
                                    << "ABW"
                                    << "gg"
                                    << "xx" << false;
    QTest::newRow("mixed case is no token") << "deu"
                                            << "DEU"
                                            << "lL-cC"
                                            << "lL-cC" << false;
    QTest::newRow("three-letter token wins") << "deu"
                                             << "DEU"
                                             << "cccc"
                                             << "deuc" << false;
    QTest::newRow("language without ISO 639-1") << "fil"
                                                << "PHL"
                                                << "ll-CC"
                                                << "-PH" << false;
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
    QTest::newRow("later entry found first") << "eng"
                                             << "GBR" << false << "en";
    QTest::newRow("country of its own") << "eng"
                                        << "USA" << false << "us";
    QTest::newRow("Austria, exact") << "deu"
                                    << "AUT" << false << "xx";
    QTest::newRow("Austria, fuzzy") << "deu"
                                    << "AUT" << true << "de";
    QTest::newRow("no country, fuzzy") << "deu"
                                       << "" << true << "xx";
    QTest::newRow("Australia") << "eng"
                               << "AUS" << true << "en";
    QTest::newRow("Argentina") << "spa"
                               << "ARG" << true << "ar";
    QTest::newRow("Chile") << "spa"
                           << "CHL" << true << "cl";
    QTest::newRow("Hong Kong") << "zho"
                               << "HKG" << true << "hk";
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
    QTest::newRow("only without country") << "ww"
                                          << "eng"
                                          << "";
    QTest::newRow("no language") << "yu"
                                 << ""
                                 << "";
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
    QTest::newRow("language without a row") << QLocale(QLocale::Aragonese, QLocale::Spain) << ""
                                            << "ESP";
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
    QTest::newRow("no country") << "fra"
                                << "" << QLocale(QLocale::French, QLocale::AnyCountry);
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

void tst_Locale::rowsOutsideTheTablesAreUnset()
{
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

QTEST_GUILESS_MAIN(tst_Locale)
#include "tst_Locale.moc"
