/*
 * Checks how a client locale is chosen from stored text, from the system's languages and from a
 * default. Cases that depend only on the given text run in this process, while the system language
 * is varied by starting a child process with a changed environment. main() therefore first offers
 * the command line to the child dispatcher, which runs the probe, and starts the Qt test run only
 * when no exit code comes back. The probe answers with one line of three words, which the parent
 * splits and compares, so both sides must keep the same format.
 */
#include "shared/localization/ClientLocale.h"

#include "tests/common/ChildProcess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextStream>

namespace {

// A child: applies the stored text it is given under the system language of its environment, and prints the
// selection.
int runProbe(int argc, char** argv)
{
    // value(0) yields an empty text instead of reading past the end when the child was given no
    // argument.
    QCoreApplication app(argc, argv);
    const ClientLocale::Selection selection = ClientLocale::apply(ChildProcess::ownArguments().value(0));
    // The last word comes from a default-constructed QLocale, so it shows what the process-wide
    // default is after apply(). QLocale names use an underscore, hence the replacement: "de_DE"
    // becomes "de-DE" and can be compared with the selected locale directly.
    QTextStream(stdout) << selection.locale << ' ' << (selection.fromSetting ? "setting" : "system") << ' '
                        << QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-')) << '\n';
    return 0;
}

}

// storedLocaleBecomesTheDefault changes the default QLocale of this process and nothing here
// restores it, so a test added after it must not count on the initial default.
class tst_ClientLocale : public QObject
{
    Q_OBJECT

private slots:
    void supportedLocalesAreClientLocales();
    void toSupportedLocale_data();
    void toSupportedLocale();
    void storedLocaleBecomesTheDefault_data();
    void storedLocaleBecomesTheDefault();
    void systemLanguageDecidesWithoutUsableSetting_data();
    void systemLanguageDecidesWithoutUsableSetting();
};

void tst_ClientLocale::supportedLocalesAreClientLocales()
{
    QCOMPARE(ClientLocale::supportedLocales().size(), 38);
    QVERIFY(ClientLocale::supportedLocales().contains(ClientLocale::defaultLocale));
    // An entry must survive parsing and formatting unchanged, so it has to be spelled in client
    // form with known codes. An entry "de_DE" would come back as "de-DE" and fail.
    for (const QString& text : ClientLocale::supportedLocales())
        QCOMPARE(Locale::parse(text, QString()).format(Locale::clientFormat), text);
}

void tst_ClientLocale::toSupportedLocale_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // False means that the result is a replacement, even a close one: "nn-NO" gives "nb-NO" and
    // still counts as unsupported, just like a fall back to "en-GB".
    QTest::addColumn<bool>("supported");

    QTest::newRow("client form") << "de-DE"
                                 << "de-DE" << true;
    QTest::newRow("catalogue form") << "de_DE"
                                    << "de-DE" << true;
    QTest::newRow("ISO pair") << "DEU_deu"
                              << "de-DE" << true;
    QTest::newRow("letter case") << "PT-br"
                                 << "pt-BR" << true;
    QTest::newRow("Latin American Spanish") << "es-MX"
                                            << "es-MX" << true;
    QTest::newRow("Bosnian in Bosnia") << "bs-BA"
                                       << "bs-BA" << true;
    // Bosnian has no replacement for other countries, unlike Norwegian below, so it ends at the
    // default.
    QTest::newRow("Bosnian elsewhere") << "bs-HR"
                                       << "en-GB" << false;
    QTest::newRow("Nynorsk") << "nn-NO"
                             << "nb-NO" << false;
    QTest::newRow("legacy Norwegian") << "no-NO"
                                      << "nb-NO" << false;
    QTest::newRow("Bokmål without country") << "nob"
                                            << "nb-NO" << false;
    QTest::newRow("French of Canada") << "fr-CA"
                                      << "en-GB" << false;
    QTest::newRow("English of Australia") << "en-AU"
                                          << "en-GB" << false;
    QTest::newRow("simplified Chinese") << "zh-CN"
                                        << "en-GB" << false;
    QTest::newRow("unknown codes") << "xx-YY"
                                   << "en-GB" << false;
    QTest::newRow("empty") << ""
                           << "en-GB" << false;
}

void tst_ClientLocale::toSupportedLocale()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, supported);

    // Starting from the opposite value makes the comparison fail if the function leaves the flag
    // untouched.
    bool isSupported = !supported;
    QCOMPARE(ClientLocale::toSupportedLocale(text, &isSupported).format(Locale::clientFormat), expected);
    QCOMPARE(isSupported, supported);
    // The flag is optional, and leaving it out must not change the result.
    QCOMPARE(ClientLocale::toSupportedLocale(text).format(Locale::clientFormat), expected);
}

void tst_ClientLocale::storedLocaleBecomesTheDefault_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QLocale::Language>("language");
    QTest::addColumn<QLocale::Country>("country");

    QTest::newRow("client form") << "de-DE"
                                 << "de-DE" << QLocale::German << QLocale::Germany;
    QTest::newRow("catalogue form") << "de_DE"
                                    << "de-DE" << QLocale::German << QLocale::Germany;
    QTest::newRow("ISO pair") << "DEU_deu"
                              << "de-DE" << QLocale::German << QLocale::Germany;
    QTest::newRow("right to left") << "ar-AE"
                                   << "ar-AE" << QLocale::Arabic << QLocale::UnitedArabEmirates;
    QTest::newRow("Taiwan") << "zh-TW"
                            << "zh-TW" << QLocale::Chinese << QLocale::Taiwan;
}

void tst_ClientLocale::storedLocaleBecomesTheDefault()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(QLocale::Language, language);
    QFETCH(QLocale::Country, country);

    const ClientLocale::Selection selection = ClientLocale::apply(stored);
    QCOMPARE(selection.locale, expected);
    QVERIFY(selection.fromSetting);
    // QLocale() copies the process-wide default, so these two checks cover the side effect of
    // apply(), not its return value.
    QCOMPARE(QLocale().language(), language);
    QCOMPARE(QLocale().country(), country);
}

void tst_ClientLocale::systemLanguageDecidesWithoutUsableSetting_data()
{
    QTest::addColumn<QString>("systemLanguage");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fromSetting");

    QTest::newRow("supported system language") << "ja_JP"
                                               << ""
                                               << "ja-JP" << false;
    QTest::newRow("Nynorsk") << "nn_NO"
                             << ""
                             << "nb-NO" << false;
    QTest::newRow("Bosnian elsewhere") << "bs_HR"
                                       << ""
                                       << "en-GB" << false;
    QTest::newRow("Bosnian in Bosnia") << "bs_BA"
                                       << ""
                                       << "bs-BA" << false;
    QTest::newRow("French of Canada") << "fr_CA"
                                      << ""
                                      << "en-GB" << false;
    // Only the first language of the list is considered: "de_DE" would be supported, yet the
    // unsupported "fr_CA" before it already leads to "en-GB".
    QTest::newRow("first preferred language counts") << "fr_CA:de_DE"
                                                     << ""
                                                     << "en-GB" << false;
    QTest::newRow("C locale") << "C"
                              << ""
                              << "en-GB" << false;
    // An unsupported setting is dropped rather than replaced, so "fr-CA" leads to the system's
    // "de-DE" and not to "en-GB".
    QTest::newRow("unsupported setting discarded") << "de_DE"
                                                   << "fr-CA"
                                                   << "de-DE" << false;
    QTest::newRow("unreadable setting discarded") << "pl_PL"
                                                  << "garbage"
                                                  << "pl-PL" << false;
    QTest::newRow("setting wins") << "fr_FR"
                                  << "de-DE"
                                  << "de-DE" << true;
}

void tst_ClientLocale::systemLanguageDecidesWithoutUsableSetting()
{
    QFETCH(QString, systemLanguage);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QFETCH(bool, fromSetting);

    // The system's user-interface languages come from the environment, read once per process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANGUAGE"), systemLanguage);
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the locale settings of the
    // machine running the test do not decide the result.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    ChildProcess::Options options;
    options.environment = environment;
    const ChildProcess::Result probe = ChildProcess::run(QStringLiteral("probe"), { stored }, options);
    QVERIFY2(probe.succeeded(), probe.report().constData());

    const QStringList output = QString::fromUtf8(probe.standardOutput).trimmed().split(QLatin1Char(' '));
    // A failed QCOMPARE leaves the function, so this check also guards the three index accesses
    // below.
    QCOMPARE(output.size(), 3);
    QCOMPARE(output[0], expected);
    QCOMPARE(output[1], QString::fromLatin1(fromSetting ? "setting" : "system"));
    // The child's default QLocale must match the selection when the system decided, too.
    QCOMPARE(output[2], expected);
}

int main(int argc, char** argv)
{
    // This has to come before the application object is made: runProbe creates its own
    // QCoreApplication, and a process may hold only one at a time.
    if (const auto exitCode = ChildProcess::dispatch(argc, argv, { { "probe", runProbe } }))
        return *exitCode;
    QCoreApplication app(argc, argv);
    tst_ClientLocale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ClientLocale.moc"
