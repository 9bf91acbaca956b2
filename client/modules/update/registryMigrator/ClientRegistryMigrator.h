#pragma once

#include "shared/logging/ObjectLogContext.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Carries the installation id and the hardware id of the publisher's earlier clients over into this client's
// machine-wide settings, once per start, right after the base modules exist: data written under those values
// stays readable and the installation keeps its identity on the platform.
//
// The earlier clients' values are read straight from the registry; a key that another user (not root, not this
// user) made is no earlier client's: anybody may write below the publisher's keys through the launcher service,
// and such a value would decide this installation's identity and the key of its stored data. The values are
// written through the launcher service, which takes an earlier client's installation id over itself when it makes
// the machine's; an ordinary user's client keeps the hardware id as the user's own setting. An installation id
// that replaces the current one takes the per-game files encrypted under the current one along: they are
// encrypted anew beside the old ones first, under a journal that names the new id, and put in their place only
// once the new id is stored. A replacement that a killed process left half-way is settled at the next start,
// before anything reads a per-game file: by the stored id, the new files take their places or go. So no file is
// ever read under an id it was not written for. Whenever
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

    // Called with the name of each step of an installation-id replacement once it is done; lets a test end the
    // process between any two steps.
    static void setStepObserver(std::function<void(const QString& step)> observer);
    static void reachedStep(const QString& step);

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

    static std::function<void(const QString&)> s_stepObserver;
};
