#include "shared/commandLine/CommandLineParser.h"

#include "shared/commandLine/CLI.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString uriParameterName = QStringLiteral("uri");
const QString uriSyntax = QStringLiteral("[%1]");
const QString fileValueName = QStringLiteral("file");
const QString parsingRequiredMessage
    = QStringLiteral("Trying to check for command line parameters before successfully processing command line.");
const QString unknownParameterMessage = QStringLiteral("Cannot return value for unknown parameter");

}

using namespace CommandLineParameter;

CommandLineParser::CommandLineParser()
{
    const QString applicationName = QCoreApplication::applicationName();
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // The help option also answers to "?", so that the Windows habit "/?" asks for help here too.
    const QCommandLineOption helpOption({ QStringLiteral("?"), QStringLiteral("h"), toString(Help) },
        QCoreApplication::translate("QCommandLineParser", "Displays help on commandline options."));
    m_parser.addOption(helpOption);
    m_optionNames += helpOption.names();
    m_optionNames += m_parser.addVersionOption().names();

    const QList<QCommandLineOption> options = {
        QCommandLineOption(
            toString(SkipUpdate), QStringLiteral("Start %1 and bypass the automatic updating.").arg(applicationName)),
        QCommandLineOption(toString(IgnoreSetupMutex),
            QStringLiteral("Ignores the mutex held by the installer to allow the installer starting "
                           "the application after installed.")),
        QCommandLineOption(toString(Quit), QStringLiteral("Tells a running %1 instance to quit.").arg(applicationName)),
        QCommandLineOption(toString(Environment),
            QStringLiteral("The name of the file to be used as environment switch file. Must be a path "
                           "relative to the applicationdirectory. Default value: %1")
                .arg(defaultValue(Environment).toString()),
            fileValueName),
        QCommandLineOption(toString(UpdateChannel),
            QStringLiteral("The name of the file to be used as update channel switch file. Must be a "
                           "path relative to the applicationdirectory. Default value: %1")
                .arg(defaultValue(UpdateChannel).toString()),
            fileValueName),
        QCommandLineOption(toString(HiddenStart), QStringLiteral("Start %1 hidden in the tray.").arg(applicationName)),
    };
    for (const QCommandLineOption& option : options) {
        m_parser.addOption(option);
        m_optionNames += option.names();
    }

    m_parser.addPositionalArgument(uriParameterName,
        QStringLiteral("URI specifying the command to execute. Must be a client URI."),
        uriSyntax.arg(uriParameterName));
}

QStringList CommandLineParser::rewriteSlashOptions(const QStringList& arguments) const
{
    QStringList rewritten = arguments;
    // The first element is the program path, never an option.
    for (int index = 1; index < rewritten.size(); ++index) {
        QString& argument = rewritten[index];
        if (argument.size() < 2 || !argument.startsWith(QLatin1Char('/')))
            continue;
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = argument.mid(1, equals < 0 ? -1 : equals - 1);
        if (m_optionNames.contains(name))
            argument.replace(0, 1, QStringLiteral("--"));
    }
    return rewritten;
}

void CommandLineParser::processCommandLine(const QStringList& arguments)
{
    m_processed = false;
    m_listParsed = false;

    if (!m_parser.parse(rewriteSlashOptions(arguments)))
        throw Exceptions::CLI::Parameter(m_parser.errorText(), nullptr, ZK_SITE, QString());
    m_listParsed = true;

    const QString uri = m_parser.positionalArguments().join(QLatin1Char(' '));
    if (!uri.isEmpty()) {
        const QUrl url(uri, QUrl::TolerantMode);
        if (!url.isValid() || !url.hasQuery()) {
            // QUrl's error text quotes the whole URI, whose query can carry secrets; the reason alone is kept.
            QString message = url.errorString();
            const int source = message.indexOf(QLatin1String("; source was"));
            if (source >= 0)
                message.truncate(source);
            throw Exceptions::CLI::Parameter::Invalid::Uri(message, nullptr, ZK_SITE, uriParameterName);
        }
    }
    m_processed = true;
}

Parameter CommandLineParser::checkedParameter(const QString& name) const
{
    const Parameter parameter = fromString(name);
    if (parameter == UnknownParameter)
        throw Exceptions::CLI::Parameter::Unknown(unknownParameterMessage, nullptr, ZK_SITE, name);
    return parameter;
}

QVariant CommandLineParser::getParameter(
    const QString& name, const QVariant& defaultValue, bool evenIfUnprocessed) const
{
    return getParameter(checkedParameter(name), defaultValue, evenIfUnprocessed);
}

QVariant CommandLineParser::getParameter(
    Parameter parameter, const QVariant& defaultValue, bool evenIfUnprocessed) const
{
    if (!evenIfUnprocessed && !m_processed)
        throw Exceptions::CLI::ParsingRequired(parsingRequiredMessage, nullptr, ZK_SITE);
    if (!m_listParsed)
        return defaultValue;

    if (parameter == Uri) {
        const QStringList positional = m_parser.positionalArguments();
        return positional.isEmpty() ? defaultValue : QVariant(positional.join(QLatin1Char(' ')));
    }
    const QString name = toString(parameter);
    if (name.isEmpty() || !m_parser.isSet(name))
        return defaultValue;
    const QStringList values = m_parser.values(name);
    return values.isEmpty() ? QVariant(true) : QVariant(values);
}

QVariant CommandLineParser::getParameter(const QString& name, bool evenIfUnprocessed) const
{
    return getParameter(name, CommandLineParameter::defaultValue(name), evenIfUnprocessed);
}

QVariant CommandLineParser::getParameter(Parameter parameter, bool evenIfUnprocessed) const
{
    return getParameter(parameter, CommandLineParameter::defaultValue(parameter), evenIfUnprocessed);
}

bool CommandLineParser::hasParameter(const QString& name) const
{
    return hasParameter(checkedParameter(name));
}

bool CommandLineParser::hasParameter(Parameter parameter) const
{
    if (!m_processed)
        throw Exceptions::CLI::ParsingRequired(parsingRequiredMessage, nullptr, ZK_SITE);
    if (parameter == Uri)
        return !m_parser.positionalArguments().isEmpty();
    const QString name = toString(parameter);
    return !name.isEmpty() && m_parser.isSet(name);
}

QVariant CommandLineParser::getParameters() const
{
    QVariantMap parameters;
    for (int value = Version; value <= IgnoreSetupMutex; ++value) {
        const auto parameter = Parameter(value);
        const QVariant parameterValue = getParameter(parameter);
        const bool isFalse = parameterValue.userType() == QMetaType::Bool && !parameterValue.toBool();
        if (parameterValue.isValid() && !isFalse)
            parameters.insert(toString(parameter), parameterValue);
    }
    return parameters;
}

QString CommandLineParser::helpText() const
{
    return m_parser.helpText();
}

QString CommandLineParser::argumentsForLog(const QStringList& arguments)
{
    QStringList shown;
    shown.reserve(arguments.size());
    for (const QString& argument : arguments) {
        // Query and fragment go, and so does the user information of a URL ("scheme://user:password@host").
        QString text = argument.left(argument.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
        const int schemeEnd = text.indexOf(QLatin1String("://"));
        if (schemeEnd >= 0) {
            const int authorityStart = schemeEnd + 3;
            int authorityEnd = text.indexOf(QLatin1Char('/'), authorityStart);
            if (authorityEnd < 0)
                authorityEnd = text.size();
            const int at = text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
            if (at >= authorityStart)
                text.remove(authorityStart, at + 1 - authorityStart);
        }
        shown += text;
    }
    return shown.join(QLatin1Char(' '));
}
