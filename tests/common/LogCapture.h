#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

namespace capture {
// log4cxx's object macros name its helpers without their namespace.
using namespace log4cxx;

// An appender that keeps every event logged while it is attached (add it to the root logger), for tests that
// check what a unit logs.
class LogCapture : public AppenderSkeleton
{
public:
    DECLARE_LOG4CXX_OBJECT(LogCapture)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(LogCapture)
    LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
    END_LOG4CXX_CAST_MAP()

    struct Record
    {
        QString level;
        QString ndc;
        QString message;
    };

    void append(const spi::LoggingEventPtr& event, helpers::Pool&) override;
    void close() override { }
    bool requiresLayout() const override { return false; }

    // The messages alone.
    QStringList messages() const;
    // "LEVEL message" per event.
    QStringList linesWithLevel() const;
    // "ndc message" per event.
    QStringList linesWithNdc() const;

    QList<Record> records;
};

}

using capture::LogCapture;
