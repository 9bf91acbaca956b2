#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <memory>

namespace capture {
// log4cxx's object macros name its helpers without their namespace.
using namespace log4cxx;

// An appender that keeps every event logged while it is attached to the root logger, for tests that check what a
// unit logs. Tests attach one through LogCapture::Attachment.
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

    // A capture attached to the root logger for as long as the object lives (or until detach()), so that a failed
    // check cannot leave it attached. With a level, the root logger logs from that level while attached and gets
    // its own level back at the end. What was captured stays readable after detaching.
    class Attachment
    {
    public:
        explicit Attachment(const LevelPtr& level = LevelPtr());
        ~Attachment() { detach(); }
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

        void detach();

        const QList<Record>& records() const { return m_capture->records; }
        // Forgets what was captured so far; capturing goes on.
        void clear() { m_capture->records.clear(); }
        QStringList messages() const { return m_capture->messages(); }
        QStringList linesWithLevel() const { return m_capture->linesWithLevel(); }
        QStringList linesWithNdc() const { return m_capture->linesWithNdc(); }

    private:
        std::shared_ptr<LogCapture> m_capture;
        LoggerPtr m_root;
        LevelPtr m_level;
    };
};

}

using capture::LogCapture;
