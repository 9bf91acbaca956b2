#pragma once

#include <QSettings>

// QSettings' INI format for files that other users may write. The files are the ones QSettings::IniFormat reads
// and writes, and QSettings' own INI code reads and writes them, with one difference: QSettings reads a typed value
// ("@Variant(...)", "@DateTime(...)") with QDataStream, which trusts the counts and lengths stored in it, so a
// forged one makes it allocate without bound or recurse until the stack runs out, and the process dies. In this
// format a typed value whose stored form QDataStream could not read within its own bytes (or of a type beyond the
// plain ones: numbers, texts, bytes, dates and times, points and rectangles, and lists and maps of these) reads as
// absent, and the next write leaves it out. Every other value reads exactly as in QSettings::IniFormat.
//
// QSettings locks, merges and atomically replaces a file of this format as it does its own. Since QSettings' INI
// code reads and writes only files, every read and write passes through a file in the temporary folder
// (QDir::tempPath()). When a file cannot be read that way, QSettings holds none of its values; its writes to the
// file then fail (rather than replace it with the changes alone) until the file has been read again.
//
// Every write also changes the file's size and gives it a modification time at least a millisecond later than
// the one it replaces. An open QSettings re-reads its file only when the size or the modification time changed,
// and the clock is coarse: a write of the same size within one tick would go unnoticed, and that QSettings' next
// write would bring the old values back.
class CheckedIniFormat
{
public:
    static QSettings::Format format();
    // Whether the last reading of the file in this process failed, so that QSettings holds none of its values.
    static bool lastReadFailed(const QString& fileName);
};
