#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// Carries the installation id and the hardware id of the publisher's earlier clients over into this client's
// machine-wide settings, once per start, right after the base modules exist: data written under those values
// stays readable and the installation keeps its identity on the platform.
//
// The earlier clients' values are read straight from the registry; a key that another user (not root, not this
// user) made is no earlier client's: anybody may write below the publisher's keys through the launcher service,
// and such a value would decide this installation's identity and the key of its stored data. The values are
// written through the launcher service, which takes an earlier client's installation id over itself when it makes
// the machine's; an ordinary user's client keeps the hardware id as the user's own setting. An installation id that replaces the current one takes the per-game
// files encrypted under the current one along: they are encrypted anew beside the old ones first, and put in
// their place only once the new id is stored, so no file is ever left under an id that is not stored. Whenever
// a value was written, the encryption module is initialised again, also when a later step failed, so that the
// encryptors always follow the stored ids. A failure of the service is logged and the start goes on.
class ClientRegistryMigrator : public QObject
{
    Q_OBJECT
    ZK_LOG_CONTEXT
public:
    // The earlier clients' keys, the first and the second (which wins when both hold a value).
    static const QString firstLegacyClientPath;
    static const QString secondLegacyClientPath;

    static void run();

private:
    ClientRegistryMigrator() = default;

    void readValues();
    void writeMigratedValues();
    // Writes the installation id through the service and takes the per-game files along; throws what the
    // service throws, having left every file as it was.
    void replaceInstallationId();

    QString m_migratedInstallationId;
    QByteArray m_migratedHardwareId;
    QString m_currentInstallationId;
    QByteArray m_currentHardwareId;
};
