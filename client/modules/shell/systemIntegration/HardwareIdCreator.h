#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Identifies the machine by a short hardware id: one lowercase hexadecimal digit per hardware or system
// property (the first digit of the SHA-1 of the property's text), eight in all. The id salts the key of
// machine-bound data, so a change must be noticed: the id is compared with the stored one, stored when it
// differs, and a change announced as small (one or two digits: the same machine with a part replaced) or large.
//
// An id that could not be read completely (a source that exists failed to read) is neither kept, stored nor
// announced: it would replace a good stored id and orphan the data encrypted under it. createHardwareId() then
// answers with the stored id and tries again on the next call.
class HardwareIdCreator : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // How the previous id is read and stored (the system-scope setting MainApp/HardwareId by default). Both may
    // throw an Exception.
    struct StoredIdAccess
    {
        std::function<QByteArray()> read;
        std::function<void(const QByteArray&)> write;
    };

    explicit HardwareIdCreator(QObject* parent = nullptr);

    // The id, computed and compared with the stored one on the first call that reads it completely.
    QByteArray createHardwareId();
    // The id of the properties that could be read: shorter than eight digits when a read failed, empty when
    // the first one did.
    QByteArray computeHardwareId();
    // One text per property, in the table's order, up to the first property that could not be read.
    QStringList queryHardwareProperties();
    // Compares with the stored id; stores the new one and signals when they differ.
    void checkHardwareIdChange(const QByteArray& newHardwareId);

    void setStoredIdAccess(const StoredIdAccess& access);
    static StoredIdAccess settingsAccess();

    // The properties by class and property name, in the order of their digits in the id.
    static const QVector<QPair<QString, QString>>& propertyTable();

signals:
    void hardwareIdChangedValid(QByteArray newHardwareId, QByteArray oldHardwareId);
    void hardwareIdChangedInvalid(QByteArray newHardwareId, QByteArray oldHardwareId);

private:
    QByteArray storedHardwareId(bool* ok);

    QByteArray m_hardwareId;
    StoredIdAccess m_storedId;
};
