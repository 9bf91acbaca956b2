#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class IGame;

// Per-game values in encrypted files, one file per game, region and key, below the machine's common
// application data folder (the variable "programdata", whatever its letter case, with "Zerkanhq/Client"):
//
//     <root>/<platform game id>[/<region>]/<key>.encrypted
//
// A file holds the value as VariantSerialization writes it, encrypted with the installation-id encryptor of
// IEncryptionModule, so only the installation that wrote a file can read it. Games of different regions keep
// separate files: a branch token of one region is no token of another.
//
// Nothing is reported to the caller; every failure is logged. Without an absolute storage root nothing is read
// or written, since a relative one would put the files wherever the client happens to run. A value that cannot
// be encrypted leaves the stored file as it was. A write the file system refuses asks the launcher service once
// to grant the user full access to the game's folder (a file is replaced by writing in its folder) and tries
// once more.
class FileStorage : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    explicit FileStorage(QObject* parent = nullptr);

    void write(const IGame* game, const QString& key, const QVariant& value);
    // Invalid when nothing readable is stored.
    QVariant read(const IGame* game, const QString& key);
    // Nothing stored under the key is no failure.
    void remove(const IGame* game, const QString& key);

    // Empty when the environment names no absolute folder.
    QString storageRoot() const { return m_root; }
    // Throw Exceptions::Parameter::Invalid when there is no storage root or the game's id, its region or the
    // key could name anything but one folder or file below it.
    QString gameDirectory(const IGame* game) const;
    QString valueFilePath(const IGame* game, const QString& key) const;

private:
    // Empty (logged) when the module lookup or the encryption failed.
    std::optional<QByteArray> encrypt(const QByteArray& bytes);
    // Empty (logged) when decryption failed.
    QByteArray decrypt(const QByteArray& bytes);

    QString m_root;
};
