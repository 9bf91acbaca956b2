#pragma once

#include "client/modules/core/pageLogging/ILoggingModule.h"

#include <QString>
#include <QVariantList>

// Writes the page's log statements into the client's log. The defaults repeat the interface's, so that callers
// holding this class see the same operations.
class LoggingModule : public ILoggingModule
{
    Q_OBJECT
public:
    explicit LoggingModule(QObject* parent = nullptr);

    void trace(const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0) override;
    void trace_custom(const QString& logger,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0) override;
    void log(const QString& level,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0) override;
    void log_custom(const QString& logger,
        const QString& level,
        const QString& msg,
        const QVariantList& args = QVariantList(),
        const QString& file = QString(),
        qulonglong line = 0) override;
    void pushContext(const QString& context) override;
    void popContext() override;

    // The logger of the page's statements.
    static const QString javaScriptLoggerName;

private:
    void write(const QString& logger,
        const QString& level,
        const QString& msg,
        const QVariantList& args,
        const QString& file,
        qulonglong line);
};
