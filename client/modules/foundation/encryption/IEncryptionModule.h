#pragma once

#include "shared/module/Module.h"

#include <QByteArray>
#include <QString>

class QDirIterator;

// The keys of the client's stored files: one bound to this installation of the client (per-game settings),
// one bound to this machine (the user session), and the machine's previous key, to read what was written
// before the hardware id last changed. The encrypt and decrypt operations throw Exceptions::InternalError.
class IEncryptionModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    // Re-salts the machine key with the new hardware id and the previous machine key with the old one. Errors
    // are logged, never thrown.
    virtual void setHardwareIds(QString hardwareId, QString previousHardwareId) = 0;

public:
    virtual QByteArray encryptWithHardwareId(const QByteArray& data) = 0;
    virtual QByteArray decryptWithHardwareId(const QByteArray& data) = 0;
    virtual QByteArray decryptWithPreviousHardwareId(const QByteArray& data) = 0;
    virtual QByteArray encryptWithInstallationId(const QByteArray& data) = 0;
    virtual QByteArray decryptWithInstallationId(const QByteArray& data) = 0;
    // Re-encrypts a file (plain JSON, or encrypted under the previous hardware id) under the current hardware
    // id. Errors are logged and leave the file as it was.
    virtual void reencryptFile(const QString& path) = 0;
    // reencryptFile for every path the listing yields.
    virtual void reencryptDirectory(QDirIterator& iterator) = 0;
};
