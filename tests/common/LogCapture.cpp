#include "tests/common/LogCapture.h"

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
    QStringList texts;
    for (const Record& record : records)
        texts << record.ndc + QLatin1Char(' ') + record.message;
    return texts;
}

}
