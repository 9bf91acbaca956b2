/*
 * Checks how placeholders in braces are replaced, first in single strings and then across a whole
 * game configuration. The data functions supply rows, and their partners run them, comparing the
 * returned text and also the lines captured from the log. QTest calls init and cleanup around each
 * row, so a row starts with a new replacer holding the same branch, folder and locale, and its log
 * lines can't leak into the next one.
 */
#include "client/modules/games/gameConfiguration/TextReplacer.h"

#include "client/modules/games/gameConfiguration/GameConfiguration.h"
#include "shared/logging/Logging.h"
#include "tests/common/LogCapture.h"

#include <QJsonArray>
#include <QTest>
#include <optional>

#include <log4cxx/logger.h>

#include <memory>

// The placeholders in the texts of a game's configuration.
class tst_TextReplacer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void replacing_data();
    void replacing();
    void selfReference_data();
    void selfReference();
    void configuration();

private:
    QStringList logLines() const { return m_log->linesWithLevel(); }

    // Assigned anew in init, so a placeholder that a selfReference row sets, such as its own
    // installPath, is gone before the next row.
    TextReplacer m_replacer;
    std::optional<LogCapture::Attachment> m_log;
};

void tst_TextReplacer::initTestCase()
{
    Logging::ensureInitialized();
    // The replacement message has DEBUG level; a stricter root level could swallow it, and the log
    // comparison in replacing would fail.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getAll());
}

void tst_TextReplacer::init()
{
    m_replacer = TextReplacer();
    m_replacer.setBranch(QStringLiteral("beta"));
    m_replacer.setInstallPath(QStringLiteral("/games/Zerkan"));
    m_replacer.setLocale(QStringLiteral("en-GB"));
    // A known name without a value, for the row that shows such a placeholder is left in the text
    // and not cut out.
    m_replacer.setPlaceholder(QStringLiteral("empty"), QString());
    m_log.emplace();
}

void tst_TextReplacer::cleanup()
{
    m_log.reset();
}

void tst_TextReplacer::replacing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // Read from left to right: {BRANCH} becomes beta, {unknown} stays, and the escapes {{} and {}}
    // leave single braces around the x.
    QTest::newRow("branch, unknown name and escapes") << "Games/{BRANCH}/{unknown}/{{}x{}}"
                                                      << "Games/beta/{unknown}/{x}";
    QTest::newRow("names in any letter case") << "{Branch}{BRANCH}{branch}{bRaNcH}"
                                              << "betabetabetabeta";
    QTest::newRow("a value placeholder ignores its argument") << "{branch:x}"
                                                              << "beta";
    QTest::newRow("installation folder") << "{installPath}/bin"
                                         << "/games/Zerkan/bin";
    QTest::newRow("locale in a pattern") << "{locale:ll_CC}"
                                         << "en_GB";
    QTest::newRow("locale in the client's pattern") << "{LOCALE:ll-CC}"
                                                    << "en-GB";
    // Without a pattern the result is that of CCC_lll in the next row: the three-letter country
    // first, then the language.
    QTest::newRow("locale without argument") << "{locale}"
                                             << "GBR_eng";
    QTest::newRow("locale as ISO pair") << "{locale:CCC_lll}"
                                        << "GBR_eng";
    // {{} is an escape only when the closing brace follows at once. Here a name follows, so the
    // inner {branch} is replaced and the outer braces stay.
    QTest::newRow("braces around a placeholder are no escapes") << "{{branch}}"
                                                                << "{beta}";
    QTest::newRow("opening brace escape") << "{{}"
                                          << "{";
    QTest::newRow("closing brace escape") << "{}}"
                                          << "}";
    // The result spells a placeholder and still isn't replaced: braces that come from an escape
    // are not read again, unlike the values in selfReference_data.
    QTest::newRow("escaped braces around a name") << "{{}branch{}}"
                                                  << "{branch}";
    QTest::newRow("escape with an argument") << "{{:x}"
                                             << "{";
    // Near misses: empty braces, a space in the name, a colon with no argument behind it. None
    // counts as a placeholder, so nothing is logged either.
    QTest::newRow("no placeholders") << "{} { branch} {bra nch} {branch:} plain"
                                     << "{} { branch} {bra nch} {branch:} plain";
    QTest::newRow("unknown name stays") << "{nothing}/{branch}"
                                        << "{nothing}/beta";
    QTest::newRow("empty value stays") << "{empty}/{branch}"
                                       << "{empty}/beta";
    QTest::newRow("placeholders next to each other") << "{branch}{branch}"
                                                     << "betabeta";
    QTest::newRow("empty text") << ""
                                << "";
}

void tst_TextReplacer::replacing()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(m_replacer.replace(text), expected);
    // Only a text that changed is logged.
    QCOMPARE(logLines(),
        text == expected ? QStringList()
                         : QStringList { QStringLiteral("DEBUG Replaced placeholders in string:\n   %1\n=> %2")
                                             .arg(Logging::escapeControlCharacters(text),
                                                 Logging::escapeControlCharacters(expected)) });
}

void tst_TextReplacer::selfReference_data()
{
    QTest::addColumn<QVariantMap>("placeholders");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a value referring to another") << QVariantMap { { "installPath", "D:/{branch}" } } << "{installPath}"
                                                  << "D:/beta";
    // The value nch} goes in first and turns {bra{tail} into {branch}, which then becomes beta. So
    // the text is read again once a value is in it.
    QTest::newRow("a value completing a placeholder with the text before it")
        << QVariantMap { { "tail", "nch}" } } << "{bra{tail}"
        << "beta";
    QTest::newRow("a value completing an escape with the text before it")
        << QVariantMap { { "close", "}" } } << "{}{close}"
        << "}";
    QTest::newRow("nested three deep") << QVariantMap { { "a", "<{b}>" }, { "b", "<{c}>" }, { "c", "<{branch}>" } }
                                       << "{a}"
                                       << "<<<beta>>>";
    // When the nesting is given up, the whole input comes back: even {branch}, which could have
    // been replaced, stays as written.
    QTest::newRow("a value referring to itself")
        << QVariantMap { { "installPath", "D:/{installPath}" } } << "{branch}/{installPath}/x"
        << "{branch}/{installPath}/x";
    // The value of b names a as {A}, so this cycle closes only because names match in any letter
    // case.
    QTest::newRow("values referring to each other") << QVariantMap { { "a", "{b}" }, { "b", "{A}" } } << "x{a}y"
                                                    << "x{a}y";
    QTest::newRow("a value referring to itself twice") << QVariantMap { { "a", "{a}{a}" } } << "{a}"
                                                       << "{a}";
    // Each pass would double the number of {a} and add 4096 characters for each one replaced.
    // After ten passes that makes 1023 * 4096, about four million characters, so counting passes
    // alone is a weak bound.
    QTest::newRow("a value growing without bound") << QVariantMap { { "a", QString(4096, 'x') + "{a}{a}" } } << "{a}"
                                                   << "{a}";
}

void tst_TextReplacer::selfReference()
{
    QFETCH(QVariantMap, placeholders);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Runs after init, so a row's installPath takes the place of the common one, while branch is
    // still beta for the rows that refer to it.
    for (auto it = placeholders.cbegin(); it != placeholders.cend(); ++it)
        m_replacer.setPlaceholder(it.key(), it.value().toString());
    QCOMPARE(m_replacer.replace(text), expected);
    // In this table an unchanged text means that the replacer gave up, so the one warning must be
    // the only line.
    if (text == expected)
        QCOMPARE(logLines(),
            QStringList { QStringLiteral("WARN Placeholders nest too deeply; string left as it is:\n   ") + text });
}

void tst_TextReplacer::configuration()
{
    // {branch} also stands in fields that must not be resolved: the issuer name, the redist list
    // and the description. A replacement that reaches too far is noticed as well.
    GameConfiguration configuration = GameConfiguration::fromJson(QJsonObject {
        { "installDir", "Zerkan {branch}" },
        { "authenticodeIssuerName", "{branch}" },
        { "onInstall", QJsonObject { { "redist", QJsonArray { "{branch}" } } } },
        { "startOptions",
            QJsonArray {
                QJsonObject { { "type", "{branch}" },
                    { "exe", "bin/{branch}/game" },
                    { "args", "--locale={locale:ll_CC}" },
                    { "description", "{branch}" } },
                QJsonObject { { "type", "default" }, { "exe", "{installPath}/game" } },
            } },
    });
    const GameConfiguration resolved = m_replacer.replace(configuration);

    QCOMPARE(resolved.installDir, QStringLiteral("Zerkan beta"));
    QCOMPARE(resolved.startOptions.size(), 2);
    QCOMPARE(resolved.startOptions.at(0).type, QStringLiteral("beta"));
    QCOMPARE(resolved.startOptions.at(0).executable, QStringLiteral("bin/beta/game"));
    QCOMPARE(resolved.startOptions.at(0).arguments, QStringLiteral("--locale=en_GB"));
    QCOMPARE(resolved.startOptions.at(1).executable, QStringLiteral("/games/Zerkan/game"));
    // Everything else is copied as it is.
    configuration.installDir = resolved.installDir;
    configuration.startOptions = resolved.startOptions;
    // The start options just copied bring their own description along. Putting the literal back
    // makes the comparison fail if replace touched it.
    configuration.startOptions[0].description = QStringLiteral("{branch}");
    QCOMPARE(resolved.toVariantMap(), configuration.toVariantMap());
}

QTEST_GUILESS_MAIN(tst_TextReplacer)
#include "tst_TextReplacer.moc"
