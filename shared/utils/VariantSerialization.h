#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QVariant>

// One stable byte form for stored values (per-game file storage, the telemetry queue, the page's game
// information cache): the QVariant as Qt's data stream writes it with the stream version of Qt 5.6 (17), so
// the bytes do not depend on the Qt version that runs.
namespace VariantSerialization {

constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_6;

QByteArray toByteArray(const QVariant& value);

// The value the bytes hold; an invalid QVariant when they hold none, end early or carry a type this program
// cannot read (callers take that as a missing value).
QVariant fromByteArray(const QByteArray& bytes);

}
