#pragma once

#include <QByteArray>
#include <QMap>
#include <QVector>

// A dump file that CrashHandler wrote: a first line naming the format, then one "key value" line per field
// (those given at installation, then the crash's own), one "frame" line per stack frame, innermost first, and
// after a line "maps" a copy of the crashed process's /proc/self/maps.
class CrashDump
{
public:
    static const char* const magic;
    static const char* const crashTimeKey;
    static const char* const signalKey;
    static const char* const codeKey;
    static const char* const faultAddressKey;
    static const char* const instructionPointerKey;
    static const char* const stackPointerKey;
    static const char* const frameKey;
    static const char* const mapsKey;

    // Invalid when the content does not start with the format's line or lacks the signal.
    static CrashDump parse(const QByteArray& content);

    bool isValid() const { return m_valid; }
    // The field's text; empty when it is missing.
    QByteArray field(const QByteArray& key) const { return m_fields.value(key); }
    int signalNumber() const { return m_signalNumber; }
    int signalCode() const { return m_signalCode; }
    quint64 faultAddress() const { return m_faultAddress; }
    quint64 instructionPointer() const { return m_instructionPointer; }
    quint64 stackPointer() const { return m_stackPointer; }
    // Program-counter addresses of the crashed process, innermost first.
    QVector<quint64> frames() const { return m_frames; }

    // Whether the address lies in a mapping of the crashed process's stack ("[stack]") or just below it, where a
    // stack that overflowed faults.
    bool isNearStack(quint64 address) const;

    // Where this process has the code that the crashed one had at the address: the same file (device and inode)
    // mapped here, at the same offset. 0 when this process has not mapped that file.
    quint64 localAddress(quint64 crashedAddress) const;

private:
    struct Mapping
    {
        quint64 start = 0;
        quint64 end = 0;
        quint64 offset = 0;
        QByteArray device;
        quint64 inode = 0;
        QByteArray path;
    };

    static QVector<Mapping> parseMaps(const QByteArray& text);
    static const Mapping* find(const QVector<Mapping>& mappings, quint64 address);

    bool m_valid = false;
    QMap<QByteArray, QByteArray> m_fields;
    int m_signalNumber = 0;
    int m_signalCode = 0;
    quint64 m_faultAddress = 0;
    quint64 m_instructionPointer = 0;
    quint64 m_stackPointer = 0;
    QVector<quint64> m_frames;
    QVector<Mapping> m_maps;
};
