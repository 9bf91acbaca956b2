#include "shared/commandLine/CLI.h"

ZK_DEFINE_EXCEPTION(Exceptions::CLI, Exception, Cli)
ZK_DEFINE_EXCEPTION(Exceptions::CLI::ParsingRequired, Exceptions::CLI, CliParsingRequired)
ZK_DEFINE_EXCEPTION(Exceptions::CLI::Parameter, Exceptions::CLI, CliParameter)
ZK_DEFINE_EXCEPTION(Exceptions::CLI::Parameter::Unknown, Exceptions::CLI::Parameter, CliParameterUnknown)
ZK_DEFINE_EXCEPTION(Exceptions::CLI::Parameter::Invalid, Exceptions::CLI::Parameter, CliParameterInvalid)
ZK_DEFINE_EXCEPTION(
    Exceptions::CLI::Parameter::Invalid::Uri, Exceptions::CLI::Parameter::Invalid, CliParameterInvalidUri)

namespace Exceptions {

CLI::Parameter::Parameter() = default;

CLI::Parameter::Parameter(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QString& parameter)
    : CLI(message, thrower, function, file, line)
    , m_parameter(parameter)
{
}

QVariantMap CLI::Parameter::toVariantMap() const
{
    QVariantMap map = CLI::toVariantMap();
    map.insert(QStringLiteral("parameter"), m_parameter);
    return map;
}

QString CLI::Parameter::details() const
{
    return QStringLiteral("parameter(s): %1").arg(m_parameter) + QLatin1Char('\n') + CLI::details();
}

}
