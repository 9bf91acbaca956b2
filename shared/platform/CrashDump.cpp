/*
 * Turns a dump's text back into numbers and mappings and relates the crashed process's addresses
 * to them. parse cuts the content at the maps line: the lines before it become fields and frames,
 * the rest goes through parseMaps into the mappings that the address lookups search. localAddress
 * reads this process's own maps with the same parser, so both sides compare alike. Lines that
 * cannot be read are skipped and bad numbers become 0; only the first line and the signal decide
 * whether the dump is valid.
 */
#include "shared/platform/CrashDump.h"

#include <QFile>
#include <QList>

// CrashHandler writes its dumps with these same constants; changing a text makes dumps already on
// disk invalid or leaves their field empty.
const char* const CrashDump::magic = "zkdump 1";
const char* const CrashDump::crashTimeKey = "crash-time";
const char* const CrashDump::signalKey = "signal";
const char* const CrashDump::codeKey = "code";
const char* const CrashDump::faultAddressKey = "fault-address";
const char* const CrashDump::instructionPointerKey = "instruction-pointer";
const char* const CrashDump::stackPointerKey = "stack-pointer";
const char* const CrashDump::frameKey = "frame";
const char* const CrashDump::mapsKey = "maps";

namespace {

// How far below its mapping a stack that overflowed faults: the guard gap the kernel keeps below a stack.
constexpr quint64 stackGuardGap = 1024 * 1024;

// Takes both forms the writer uses: "0x1f" and "31" both give 31. Missing, malformed or
// overflowing text gives 0, which callers cannot tell from a real 0.
quint64 number(const QByteArray& text)
{
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

}

CrashDump CrashDump::parse(const QByteArray& content)
{
    CrashDump dump;
    // Both newlines belong to the search, so "maps" inside a field's value does not end the head.
    const int mapsStart = content.indexOf(QByteArray("\n") + mapsKey + "\n");
    const QByteArray head = mapsStart < 0 ? content : content.left(mapsStart);
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty() || lines.first() != magic)
        return dump;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const int space = line.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        // Frames repeat their key and keep the file's order. Any other repeated key keeps its last
        // value, so the crash's own fields win over those given at installation.
        if (key == frameKey)
            dump.m_frames.append(number(value));
        else
            dump.m_fields.insert(key, value);
    }
    if (mapsStart >= 0)
        dump.m_maps = parseMaps(content.mid(mapsStart + int(qstrlen(mapsKey)) + 2));

    bool ok = false;
    // A missing signal gives an empty text, which toInt refuses; that alone makes the dump invalid
    // here.
    dump.m_signalNumber = dump.field(signalKey).toInt(&ok);
    dump.m_valid = ok;
    dump.m_signalCode = dump.field(codeKey).toInt();
    dump.m_faultAddress = number(dump.field(faultAddressKey));
    dump.m_instructionPointer = number(dump.field(instructionPointerKey));
    dump.m_stackPointer = number(dump.field(stackPointerKey));
    return dump;
}

// Lines of /proc/<pid>/maps: "start-end perms offset major:minor inode [path]".
QVector<CrashDump::Mapping> CrashDump::parseMaps(const QByteArray& text)
{
    QVector<Mapping> mappings;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 5)
            continue;
        const int dash = parts.at(0).indexOf('-');
        if (dash <= 0)
            continue;
        Mapping mapping;
        bool startOk = false;
        bool endOk = false;
        bool offsetOk = false;
        mapping.start = parts.at(0).left(dash).toULongLong(&startOk, 16);
        mapping.end = parts.at(0).mid(dash + 1).toULongLong(&endOk, 16);
        mapping.offset = parts.at(2).toULongLong(&offsetOk, 16);
        // Dropping empty and reversed ranges keeps end - start positive for the subtraction in
        // localAddress.
        if (!startOk || !endOk || !offsetOk || mapping.end <= mapping.start)
            continue;
        mapping.device = parts.at(3);
        mapping.inode = parts.at(4).toULongLong();
        if (parts.size() > 5)
            mapping.path = parts.at(5);
        mappings.append(mapping);
    }
    return mappings;
}

// The result points into the given vector and holds only while that vector is unchanged. The end
// is exclusive.
const CrashDump::Mapping* CrashDump::find(const QVector<Mapping>& mappings, quint64 address)
{
    for (const Mapping& mapping : mappings) {
        if (address >= mapping.start && address < mapping.end)
            return &mapping;
    }
    return nullptr;
}

bool CrashDump::isNearStack(quint64 address) const
{
    for (const Mapping& mapping : m_maps) {
        // With a stack starting at 0x7ffc00200000, addresses from 0x7ffc00100000 up count as near.
        if (mapping.path == "[stack]" && address < mapping.end && address + stackGuardGap >= mapping.start)
            return true;
    }
    return false;
}

quint64 CrashDump::localAddress(quint64 crashedAddress) const
{
    const Mapping* crashed = find(m_maps, crashedAddress);
    // Inode 0 marks memory without a file behind it, which has no counterpart to look for here.
    if (!crashed || crashed->inode == 0)
        return 0;
    // For a mapping at 0x5000 with offset 0x2000, address 0x5010 is file offset 0x2010; if this
    // process maps that offset at 0x9000, the result is 0x9010.
    const quint64 fileOffset = crashedAddress - crashed->start + crashed->offset;
    QFile ownMaps(QStringLiteral("/proc/self/maps"));
    if (!ownMaps.open(QIODevice::ReadOnly))
        return 0;
    for (const Mapping& own : parseMaps(ownMaps.readAll())) {
        // A file is usually mapped in several pieces, so the offset must fall into this one;
        // testing it against own.offset first keeps the unsigned subtraction from wrapping.
        if (own.inode == crashed->inode && own.device == crashed->device && fileOffset >= own.offset
            && fileOffset - own.offset < own.end - own.start)
            return own.start + (fileOffset - own.offset);
    }
    return 0;
}
