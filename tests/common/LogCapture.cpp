/*
 * An appender that turns each logging event into strings for level, NDC and message, and the guard
 * that ties it to the root logger. append() fills the record list; the three list methods format
 * it on demand, in the order of logging.
 */
#include "tests/common/LogCapture.h"

#include "shared/logging/Logging.h"

namespace capture {

IMPLEMENT_LOG4CXX_OBJECT(LogCapture)

void LogCapture::append(const spi::LoggingEventPtr& event, helpers::Pool&)
{
    LogString ndc;
    event->getNDC(ndc);
    records << Record { QString::fromStdString(event->getLevel()->toString()),
        QString::fromStdString(ndc),
        QString::fromStdString(event->getRenderedMessage()) };
}

QStringList LogCapture::messages() const
{
    QStringList texts;
    for (const Record& record : records)
        texts << record.message;
    return texts;
}

QStringList LogCapture::linesWithLevel() const
{
    QStringList texts;
    for (const Record& record : records)
        texts << record.level + QLatin1Char(' ') + record.message;
    return texts;
}

QStringList LogCapture::linesWithNdc() const
{
    // An event with an empty NDC gives a line that starts with the separating space.
    QStringList texts;
    for (const Record& record : records)
        texts << record.ndc + QLatin1Char(' ') + record.message;
    return texts;
}

LogCapture::Attachment::Attachment(const LevelPtr& level)
    : m_capture(std::make_shared<LogCapture>())
{
    // The first set-up of the logging clears the root logger's appenders: it comes before attaching.
    Logging::ensureInitialized();
    m_root = Logger::getRootLogger();
    // Without a level m_level stays null, which tells detach() to leave the root logger's level
    // alone.
    if (level) {
        m_level = m_root->getLevel();
        m_root->setLevel(level);
    }
    m_root->addAppender(m_capture);
}

void LogCapture::Attachment::detach()
{
    // A null root marks an attachment already undone, so the destructor after an explicit detach()
    // does not reset a level set in between.
    if (!m_root)
        return;
    m_root->removeAppender(m_capture);
    if (m_level)
        m_root->setLevel(m_level);
    m_root.reset();
}

}
