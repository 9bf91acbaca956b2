#pragma once

#include <QSettings>

// The INI format in which the registry store kept its files before it used QSettings' own, unchanged: QSettings'
// INI code reading and writing every file through temporary files, every typed value's QDataStream shape checked
// before QSettings reads it, and a later modification time forced on every write. Kept here alone, as the
// reference of the store's benchmark.
class EarlierCheckedIniFormat
{
public:
    static QSettings::Format format();
    // Whether the last reading of the file in this process failed, so that QSettings holds none of its values.
    static bool lastReadFailed(const QString& fileName);
};
