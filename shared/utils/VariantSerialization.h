#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QVariant>

#include <optional>

// One stable byte form for stored values (per-game file storage, the telemetry queue, the page's game
// information cache): the QVariant as Qt's data stream writes it with the stream version of Qt 5.6 (17), so
// the bytes do not depend on the Qt version that runs.
namespace VariantSerialization {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_6;

QByteArray toByteArray(const QVariant& value);

// The value the bytes hold; nothing when they hold none, end early, claim more than they hold, carry bytes
// after the value or a type whose stored form this program does not know. Reading never allocates more than
// the bytes could hold.
std::optional<QVariant> read(const QByteArray& bytes);

// As read(), with an invalid QVariant for bytes that hold no value (callers take that as a missing value).
QVariant fromByteArray(const QByteArray& bytes);

}
