#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

// The INI files that QSettings(QSettings::IniFormat) reads and writes, read and written byte for byte the way
// Qt 5 does, so that the registry store (platform/RegistryStore.h) and every QSettings object on the same file
// see the same keys and values. Two additions that QSettings reads without noticing:
//   - values other than text and bytes are written in QSettings' typed form ("@Variant(...)"), so numbers and
//     lists keep their types when read back;
//   - a group without any value is kept as an empty section, so that an empty key exists.
namespace SettingsIniFile {

struct Content
{
    // Keys as QSettings names them: groups and name separated by "/", without leading, trailing or doubled "/".
    QMap<QString, QVariant> values;
    // Groups that exist without holding any value.
    QSet<QString> emptyGroups;
};

Content parse(const QByteArray& data);
QByteArray serialize(const Content& content);

// A key in the form QSettings uses for lookups.
QString normalizedKey(const QString& key);

}
