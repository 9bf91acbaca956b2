#pragma once

// Test helpers around the log file that Logging::setup writes and the "log.conf" it reads. Every test program
// has a folder of its own, so writing "log.conf" next to the program concerns that test alone.

#include "shared/logging/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QVector>

namespace LogFile {

// One line of the file layout "%d{ISO8601} %-5.5p [%t][%c] (%X{__FILE__}:%X{__LINE__}) (%x) ##]  %m".
struct Record
{
    QString line;
    QString level;
    QString thread;
    QString logger;
    QString file;
    QString sourceLine;
    QString ndc;
    QString message;
};

inline QString confPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/log.conf");
}

inline void removeConf()
{
    const QFileInfo info(confPath());
    if (info.isDir())
        QDir(confPath()).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(confPath());
}

inline bool writeConf(const QByteArray& content)
{
    removeConf();
    QFile file(confPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content) == content.size();
}

inline QVector<Record> read(const QString& path = Logging::logFilePath(true, false))
{
    static const QRegularExpression layout(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (.{5}) \[([^\]]*)\]\[([^\]]*)\] \(([^()]*):(\d*)\) \((.*?)\) ##\]  (.*)$)"));
    QVector<Record> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = layout.match(line);
        Record record;
        record.line = line;
        if (match.hasMatch()) {
            record.level = match.captured(1);
            record.thread = match.captured(2);
            record.logger = match.captured(3);
            record.file = match.captured(4);
            record.sourceLine = match.captured(5);
            record.ndc = match.captured(6);
            record.message = match.captured(7);
        }
        records << record;
    }
    return records;
}

// The records whose message is exactly the given text.
inline QVector<Record> withMessage(const QString& message, const QString& path = Logging::logFilePath(true, false))
{
    QVector<Record> found;
    for (const Record& record : read(path)) {
        if (record.message == message)
            found << record;
    }
    return found;
}

}
