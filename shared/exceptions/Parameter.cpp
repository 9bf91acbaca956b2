/*
 * Implements the parameter error family, whose classes add their own field to what Exception
 * reports. Each toVariantMap() and details() extends its direct base's result, so an Invalid
 * carries value, parameter and the general fields together.
 */
#include "shared/exceptions/Parameter.h"

ZK_DEFINE_EXCEPTION(Exceptions::Parameter, Exception, Parameter)
ZK_DEFINE_EXCEPTION(Exceptions::Parameter::Missing, Exceptions::Parameter, ParameterMissing)
ZK_DEFINE_EXCEPTION(Exceptions::Parameter::Invalid, Exceptions::Parameter, ParameterInvalid)

namespace Exceptions {

Parameter::Parameter() = default;

Parameter::Parameter(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QString& parameter)
    : Exception(message, thrower, function, file, line)
    , m_parameter(parameter)
{
}

QVariantMap Parameter::toVariantMap() const
{
    QVariantMap map = Exception::toVariantMap();
    // Inserted after the base has filled the map, so this entry would replace a base entry with
    // the same key.
    map.insert(QStringLiteral("parameter"), m_parameter);
    return map;
}

QString Parameter::details() const
{
    return QStringLiteral("parameter: %1").arg(m_parameter) + QLatin1Char('\n') + Exception::details();
}

Parameter::Invalid::Invalid() = default;

Parameter::Invalid::Invalid(const QString& message,
    const QObject* thrower,
    const char* function,
    const char* file,
    quint64 line,
    const QString& parameter,
    const QString& value)
    : Parameter(message, thrower, function, file, line, parameter)
    , m_value(value)
{
}

QVariantMap Parameter::Invalid::toVariantMap() const
{
    QVariantMap map = Parameter::toVariantMap();
    map.insert(QStringLiteral("value"), m_value);
    return map;
}

QString Parameter::Invalid::details() const
{
    // Most specific first: value "-1" for parameter "port" gives "value: -1", then "parameter:
    // port", then Exception's own text, each starting a new line.
    return QStringLiteral("value: %1").arg(m_value) + QLatin1Char('\n') + Parameter::details();
}

}
