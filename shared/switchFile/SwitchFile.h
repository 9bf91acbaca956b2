#pragma once

#include <QByteArray>
#include <QString>

// What a switch file can select: a server environment or an update channel. The file selects it when the
// digest of its trimmed content equals getExpectedHash(); the defaults (Production, Final) have an empty digest
// and are never selected by a file.
class SwitchFile
{
public:
    virtual ~SwitchFile() = default;

    // "Dev", "Beta", ...
    virtual QString getName() const = 0;
    // 40 lower-case hexadecimal characters, or empty for a default.
    virtual QByteArray getExpectedHash() const = 0;
};
