#include "shared/commandLine/CLI.h"
#include "shared/commandLine/CommandLineParser.h"

#include <QTest>

#include <functional>

using namespace CommandLineParameter;

namespace {

const QString programPath = QStringLiteral("/opt/zerkan/zkclient");

QStringList withProgram(const QStringList& arguments)
{
    return QStringList { programPath } + arguments;
}

QVariantMap defaultsWith(const QVariantMap& extra)
{
    QVariantMap map { { QStringLiteral("environment"), QStringLiteral("environment.txt") },
        { QStringLiteral("update-channel"), QStringLiteral("updateChannel.txt") } };
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry)
        map.insert(entry.key(), entry.value());
    return map;
}

// The exception's type name and message, or empty texts when nothing was thrown.
QPair<QString, QString> thrownBy(const std::function<void()>& work)
{
    try {
        work();
    } catch (const Exception& error) {
        return { error.typeName(), error.message() };
    }
    return {};
}

}

class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void process_data();
    void process();
    void valuesNeedProcessing();
    void unknownNamesAreRefused();
    void rejectedUriStaysReadable();
    void processingAgainStartsOver();
    void helpTextListsTheOptions();
    void cliParameterCarriesItsParameter();
    void argumentsForLogDropQueries();
};

void tst_CommandLineParser::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("ZerkanClient"));
}

void tst_CommandLineParser::process_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("exceptionType");
    QTest::addColumn<QString>("exceptionMessage");
    QTest::addColumn<QVariantMap>("parameters");

    const QString parameterError = QStringLiteral("Exceptions::CLI::Parameter");
    const QString uriError = QStringLiteral("Exceptions::CLI::Parameter::Invalid::Uri");
    const QVariant yes(true);

    QTest::newRow("program only") << QStringList() << QString() << QString() << defaultsWith({});
    QTest::newRow("/quit") << QStringList { "/quit" } << QString() << QString() << defaultsWith({ { "quit", yes } });
    QTest::newRow("-quit") << QStringList { "-quit" } << QString() << QString() << defaultsWith({ { "quit", yes } });
    QTest::newRow("--quit") << QStringList { "--quit" } << QString() << QString() << defaultsWith({ { "quit", yes } });
    QTest::newRow("windows flags")
        << QStringList { "/hidden-start", "/skip-update", "/ignore-setup-mutex" } << QString() << QString()
        << defaultsWith({ { "hidden-start", yes }, { "skip-update", yes }, { "ignore-setup-mutex", yes } });
    QTest::newRow("/?") << QStringList { "/?" } << QString() << QString() << defaultsWith({ { "help", yes } });
    QTest::newRow("-h") << QStringList { "-h" } << QString() << QString() << defaultsWith({ { "help", yes } });
    QTest::newRow("-v") << QStringList { "-v" } << QString() << QString() << defaultsWith({ { "version", yes } });
    QTest::newRow("--version") << QStringList { "--version" } << QString() << QString()
                               << defaultsWith({ { "version", yes } });
    QTest::newRow("absolute value stays") << QStringList { "--environment", "/x.txt" } << QString() << QString()
                                          << defaultsWith({ { "environment", QStringList { "/x.txt" } } });
    QTest::newRow("value after =") << QStringList { "--environment=/x.txt" } << QString() << QString()
                                   << defaultsWith({ { "environment", QStringList { "/x.txt" } } });
    QTest::newRow("windows option with =") << QStringList { "/update-channel=beta.txt" } << QString() << QString()
                                           << defaultsWith({ { "update-channel", QStringList { "beta.txt" } } });
    QTest::newRow("option twice") << QStringList { "/environment", "a.txt", "--environment", "b.txt" } << QString()
                                  << QString() << defaultsWith({ { "environment", QStringList { "a.txt", "b.txt" } } });
    QTest::newRow("uri with query") << QStringList { "zkclient://quit?" } << QString() << QString()
                                    << defaultsWith({ { "uri", QStringLiteral("zkclient://quit?") } });
    QTest::newRow("other scheme passes") << QStringList { "https://example.com/?x=1" } << QString() << QString()
                                         << defaultsWith({ { "uri", QStringLiteral("https://example.com/?x=1") } });
    QTest::newRow("uri and option") << QStringList { "-hidden-start", "zkclient://view?game=x" } << QString()
                                    << QString()
                                    << defaultsWith({ { "hidden-start", yes },
                                           { "uri", QStringLiteral("zkclient://view?game=x") } });
    QTest::newRow("uri without query") << QStringList { "zkclient://quit" } << uriError << QString() << QVariantMap();
    QTest::newRow("lone slash") << QStringList { "/" } << uriError << QString() << QVariantMap();
    QTest::newRow("absolute path") << QStringList { "/home/user/file" } << uriError << QString() << QVariantMap();
    QTest::newRow("two words") << QStringList { "a", "b" } << uriError << QString() << QVariantMap();
    QTest::newRow("invalid host") << QStringList { "zkclient://a b?token=SECRET" } << uriError
                                  << QStringLiteral("Invalid hostname (contains invalid characters)") << QVariantMap();
    QTest::newRow("control character in host")
        << QStringList { QStringLiteral("zkclient://vi\x01ew?") } << uriError
        << QStringLiteral("Invalid hostname (character '%' not permitted)") << QVariantMap();
    QTest::newRow("unknown option") << QStringList { "--nonsense" } << parameterError
                                    << QStringLiteral("Unknown option 'nonsense'.") << QVariantMap();
    QTest::newRow("options match exactly")
        << QStringList { "--Quit" } << parameterError << QStringLiteral("Unknown option 'Quit'.") << QVariantMap();
    QTest::newRow("value missing") << QStringList { "--environment" } << parameterError
                                   << QStringLiteral("Missing value after '--environment'.") << QVariantMap();
    QTest::newRow("flag with value") << QStringList { "--quit=now" } << parameterError
                                     << QStringLiteral("Unexpected value after '--quit'.") << QVariantMap();
}

void tst_CommandLineParser::process()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, exceptionType);
    QFETCH(QString, exceptionMessage);
    QFETCH(QVariantMap, parameters);

    CommandLineParser parser;
    const auto thrown = thrownBy([&] { parser.processCommandLine(withProgram(arguments)); });
    QCOMPARE(thrown.first, exceptionType);
    if (!exceptionType.isEmpty()) {
        QCOMPARE(thrown.second, exceptionMessage);
        QVERIFY(!thrown.second.contains(QLatin1String("SECRET")));
        QCOMPARE(thrownBy([&] { parser.getParameters(); }).first, QStringLiteral("Exceptions::CLI::ParsingRequired"));
        return;
    }
    QCOMPARE(parser.getParameters().toMap(), parameters);
    QCOMPARE(parser.hasParameter(Uri), parameters.contains(QStringLiteral("uri")));
    for (const Parameter flag : { Version, Help, SkipUpdate, Quit, HiddenStart, IgnoreSetupMutex })
        QCOMPARE(parser.hasParameter(flag), parameters.value(toString(flag)) == QVariant(true));
}

void tst_CommandLineParser::valuesNeedProcessing()
{
    CommandLineParser parser;
    const auto thrown = thrownBy([&] { parser.getParameter(Quit); });
    QCOMPARE(thrown.first, QStringLiteral("Exceptions::CLI::ParsingRequired"));
    QCOMPARE(thrown.second,
        QStringLiteral("Trying to check for command line parameters before successfully processing command line."));
    QCOMPARE(thrownBy([&] { parser.hasParameter(Quit); }).first, QStringLiteral("Exceptions::CLI::ParsingRequired"));
    QCOMPARE(parser.getParameter(Quit, true), QVariant());
    QCOMPARE(parser.getParameter(Environment, true), QVariant(QStringLiteral("environment.txt")));
    QCOMPARE(parser.getParameter(QStringLiteral("quit"), QVariant(7), true), QVariant(7));
}

void tst_CommandLineParser::unknownNamesAreRefused()
{
    CommandLineParser parser;
    parser.processCommandLine(withProgram({}));
    for (const auto& work : QList<std::function<void()>> {
             [&] { parser.hasParameter(QStringLiteral("nonsense")); },
             [&] { parser.getParameter(QStringLiteral("nonsense")); },
             [&] { parser.getParameter(QStringLiteral("nonsense"), QVariant(1)); },
         }) {
        try {
            work();
            QFAIL("no exception");
        } catch (const Exceptions::CLI::Parameter::Unknown& error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot return value for unknown parameter"));
            QCOMPARE(error.parameter(), QStringLiteral("nonsense"));
        }
    }
    QVERIFY(parser.hasParameter(QStringLiteral("QUIT")) == false);
}

void tst_CommandLineParser::rejectedUriStaysReadable()
{
    CommandLineParser parser;
    try {
        parser.processCommandLine(withProgram({ "--hidden-start", "zkclient://quit" }));
        QFAIL("no exception");
    } catch (const Exceptions::CLI::Parameter::Invalid::Uri& error) {
        QCOMPARE(error.parameter(), QStringLiteral("uri"));
        QVERIFY(error.inherits(Exceptions::CLI::Parameter::Invalid::staticMetaObject));
    }
    QCOMPARE(parser.getParameter(Uri, QVariant(), true), QVariant(QStringLiteral("zkclient://quit")));
    QCOMPARE(parser.getParameter(HiddenStart, true), QVariant(true));

    try {
        parser.processCommandLine(withProgram({ "a", "b" }));
        QFAIL("no exception");
    } catch (const Exceptions::CLI::Parameter::Invalid::Uri&) {
    }
    QCOMPARE(parser.getParameter(Uri, QVariant(), true), QVariant(QStringLiteral("a b")));
}

void tst_CommandLineParser::processingAgainStartsOver()
{
    CommandLineParser parser;
    parser.processCommandLine(withProgram({ "--quit", "zkclient://view?" }));
    QVERIFY(parser.hasParameter(Quit));
    QVERIFY(parser.hasParameter(Uri));
    parser.processCommandLine(withProgram({}));
    QVERIFY(!parser.hasParameter(Quit));
    QVERIFY(!parser.hasParameter(Uri));
    QCOMPARE(parser.getParameter(Uri, QVariant(QStringLiteral("none"))), QVariant(QStringLiteral("none")));
}

void tst_CommandLineParser::helpTextListsTheOptions()
{
    CommandLineParser parser;
    const QString help = parser.helpText();
    const QStringList expectedInOrder = {
        QStringLiteral("--help"),
        QStringLiteral("--version"),
        QStringLiteral("--skip-update"),
        QStringLiteral("--ignore-setup-mutex"),
        QStringLiteral("--quit"),
        QStringLiteral("--environment <file>"),
        QStringLiteral("--update-channel <file>"),
        QStringLiteral("--hidden-start"),
        QStringLiteral("Arguments:"),
        QStringLiteral("uri"),
    };
    QVERIFY(help.contains(QStringLiteral("[options] [uri]")));
    int position = 0;
    for (const QString& entry : expectedInOrder) {
        const int found = help.indexOf(entry, position);
        QVERIFY2(found >= 0, qPrintable(entry));
        position = found;
    }
    // Long descriptions are wrapped over lines.
    const QString text = help.simplified();
    QVERIFY(text.contains(QStringLiteral("Start ZerkanClient and bypass the automatic updating.")));
    QVERIFY(text.contains(QStringLiteral("Tells a running ZerkanClient instance to quit.")));
    QVERIFY(text.contains(QStringLiteral("Start ZerkanClient hidden in the tray.")));
    QVERIFY(text.contains(QStringLiteral("Default value: environment.txt")));
    QVERIFY(text.contains(QStringLiteral("Default value: updateChannel.txt")));
    QVERIFY(text.contains(QStringLiteral("URI specifying the command to execute. Must be a client URI.")));
}

void tst_CommandLineParser::cliParameterCarriesItsParameter()
{
    const Exceptions::CLI::Parameter::Invalid::Uri error(
        QStringLiteral("bad"), nullptr, ZK_SITE, QStringLiteral("uri"));
    QCOMPARE(error.toVariantMap().value(QStringLiteral("parameter")), QVariant(QStringLiteral("uri")));
    QCOMPARE(error.toVariantMap().value(QStringLiteral("type")),
        QVariant(QStringLiteral("Exceptions::CLI::Parameter::Invalid::Uri")));
    QVERIFY(error.details().startsWith(QStringLiteral("parameter(s): uri\n")));
    QVERIFY(error.inherits(Exceptions::CLI::staticMetaObject));

    std::unique_ptr<Exception> copy(Exception::fromVariant(error.toVariant()));
    QVERIFY(copy);
    QCOMPARE(copy->typeName(), QStringLiteral("Exceptions::CLI::Parameter::Invalid::Uri"));
    QCOMPARE(static_cast<Exceptions::CLI::Parameter*>(copy.get())->parameter(), QStringLiteral("uri"));
}

void tst_CommandLineParser::argumentsForLogDropQueries()
{
    QCOMPARE(CommandLineParser::argumentsForLog({ "--hidden-start", "zkclient://auth?code=SECRET&host=1" }),
        QStringLiteral("--hidden-start zkclient://auth"));
    QCOMPARE(CommandLineParser::argumentsForLog({ "zkclient://user:SECRET@auth/x?y", "zkclient://view#SECRET" }),
        QStringLiteral("zkclient://auth/x zkclient://view"));
    QCOMPARE(CommandLineParser::argumentsForLog({ "--environment", "/opt/a@b/file.txt" }),
        QStringLiteral("--environment /opt/a@b/file.txt"));
}

QTEST_GUILESS_MAIN(tst_CommandLineParser)
#include "tst_CommandLineParser.moc"
