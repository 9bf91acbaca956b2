#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One read of the web UI package, a zip archive whose entries may be encrypted (PKWARE or AES) with one password.
// The archive is opened for each read, so a package replaced by an update is served from the next request on.
namespace lumet::UiPackage {

// The content of the entry of exactly that name (case-sensitive); none when the package cannot be opened, has no
// such entry, or the entry cannot be read with the password (an empty password reads unencrypted entries only).
std::optional<QByteArray> readEntry(const QString& packagePath, const QString& entryName, const QByteArray& password);

}
