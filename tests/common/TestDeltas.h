#pragma once

#include <QByteArray>
#include <QString>

// Contents and real deltas between them, for tests of updates by delta.
namespace TestDeltas {

// Bytes that do not compress, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed);

// The delta that the delta program (xdelta3) encodes from one content to the other; empty when the program is
// missing or fails. The same contents give the same delta, encoded once per process.
QByteArray encode(const QString& program, const QByteArray& from, const QByteArray& to);

}
