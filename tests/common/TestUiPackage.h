#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Writes a web UI package: a zip archive of the given entries (name to content), each encrypted under the
// password when one is given.
namespace TestUiPackage {

enum class Encryption {
    Aes256,
    // The old PKWARE stream cipher.
    Traditional,
};

bool write(const QString& path,
    const QMap<QString, QByteArray>& entries,
    const QByteArray& password = {},
    Encryption encryption = Encryption::Aes256);

// Harm done to one entry of a written package, the rest left whole.
enum class Damage {
    // Bytes in the middle of its stored data changed.
    Corrupt,
    // Its stored data cut to half, the directory saying so.
    Truncate,
};

bool damage(const QString& path, const QString& entryName, Damage damage);

}
