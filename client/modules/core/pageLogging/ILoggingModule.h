#pragma once

#include "shared/module/Module.h"

#include <QString>
#include <QVariantList>

// Lets script code write into the client's log: through the logger "JavaScript" or a child of it
// ("JavaScript.<name>"), with numbered placeholders filled from a list of values and the script's own file and
// line in place of the client's.
class ILoggingModule : public Module
{
    Q_OBJECT
public:
    explicit ILoggingModule(QObject* parent = nullptr);

    // At TRACE through "JavaScript".
    Q_INVOKABLE virtual void trace(const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0)
        = 0;
    // At TRACE through the child logger named logger ("JavaScript" itself when empty).
    Q_INVOKABLE virtual void trace_custom(const QString& logger,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0)
        = 0;
    // At the named level ("TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", as written in upper case).
    Q_INVOKABLE virtual void log(const QString& level,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0)
        = 0;
    Q_INVOKABLE virtual void log_custom(const QString& logger,
        const QString& level,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0)
        = 0;
    // The nested diagnostic context of the calling thread.
    Q_INVOKABLE virtual void pushContext(const QString& context) = 0;
    Q_INVOKABLE virtual void popContext() = 0;
};
