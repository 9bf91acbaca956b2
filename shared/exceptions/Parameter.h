/*
 * Declares an exception family for parameter errors, with the parameter's name held in the base
 * class. Missing adds nothing to it, while Invalid also keeps the rejected value; both can be
 * caught as Parameter.
 */
#pragma once

#include "shared/exceptions/Exception.h"

namespace Exceptions {

// A parameter that an operation needs is missing or has a value it cannot accept. The family's base is
// caught as such; throw Missing or Invalid.
class Parameter : public Exception
{
    // The body macro ends with a private section, so the public label after it is needed.
    ZK_EXCEPTION_BODY(Exceptions::Parameter)
public:
    // Declared here and defined below, because a class can derive from Parameter only once
    // Parameter is complete.
    class Missing;
    class Invalid;

    // Q_DECLARE_METATYPE needs a public default constructor.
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

class Parameter::Missing : public Parameter
{
    // Inherits Parameter's constructors, so a Missing is also thrown with the parameter's name as
    // last argument.
    ZK_EXCEPTION(Exceptions::Parameter::Missing, Parameter)
};

class Parameter::Invalid : public Parameter
{
    ZK_EXCEPTION_BODY(Exceptions::Parameter::Invalid)
public:
    Invalid();
    Invalid(const QString& message,
        const QObject* thrower,
        const char* function,
        const char* file,
        quint64 line,
        const QString& parameter,
        const QString& value);

    const QString& value() const { return m_value; }

    QVariantMap toVariantMap() const override;
    QString details() const override;

private:
    QString m_value;
};

}

ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Parameter)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Parameter::Missing)
ZK_DECLARE_EXCEPTION_METATYPE(Exceptions::Parameter::Invalid)
