#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// Failures of the command-line parser. The family's base is never thrown by itself.
class CLI : public Exception
{
    ZK_EXCEPTION(Exceptions::CLI, Exception)
public:
    class ParsingRequired;
    class Parameter;
};

// A value was asked for before a command line had been processed successfully.
class CLI::ParsingRequired : public CLI
{
    ZK_EXCEPTION(Exceptions::CLI::ParsingRequired, CLI)
};

// The argument list cannot be parsed; carries the parameter (or parameters) concerned, empty when the
// parser does not say.
class CLI::Parameter : public CLI
{
    ZK_EXCEPTION_BODY(Exceptions::CLI::Parameter)
public:
    class Unknown;
    class Invalid;

    Parameter();
    Parameter(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QString& parameter);

    const QString& parameter() const { return m_parameter; }

    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    QString m_parameter;
};

// A parameter name outside the vocabulary was asked for.
class CLI::Parameter::Unknown : public CLI::Parameter
{
    ZK_EXCEPTION(Exceptions::CLI::Parameter::Unknown, CLI::Parameter)
};

// Base of the invalid values; never thrown by itself.
class CLI::Parameter::Invalid : public CLI::Parameter
{
    ZK_EXCEPTION(Exceptions::CLI::Parameter::Invalid, CLI::Parameter)
public:
    class Uri;
};

// The positional argument is no valid URL, or one without a query part.
class CLI::Parameter::Invalid::Uri : public CLI::Parameter::Invalid
{
    ZK_EXCEPTION(Exceptions::CLI::Parameter::Invalid::Uri, CLI::Parameter::Invalid)
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI::ParsingRequired)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI::Parameter)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI::Parameter::Unknown)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI::Parameter::Invalid)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::CLI::Parameter::Invalid::Uri)
