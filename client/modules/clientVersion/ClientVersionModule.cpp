/*
 * Answers questions about the client's version and build from constants fixed at compile time, so
 * the answers do not change while the client runs. The switch file information is made up of fixed
 * defaults as well.
 */
#include "client/modules/clientVersion/ClientVersionModule.h"

#include "ProductConfig.h"

#include <QStringList>
#include <QVariantMap>

namespace {

// Splits the version at its dots: for "1.4.2", index 1 gives 4. A part that is absent or not a
// number gives 0 instead of failing.
int versionPart(int index)
{
    return QString::fromLatin1(ZK_CLIENT_VERSION).split(QLatin1Char('.')).value(index).toInt();
}

// Names in force when neither switch file selects another environment or update channel.
const QString defaultUpdateChannel = QStringLiteral("Final");
const QString defaultEnvironment = QStringLiteral("Production");

}

ClientVersionModule::ClientVersionModule(QObject* parent)
    : IClientVersionModule(parent)
{
}

QString ClientVersionModule::toString(bool includeBuild) const
{
    const QString version = QStringLiteral(ZK_CLIENT_VERSION);
    return includeBuild ? version + QLatin1Char('.') + getBuildId() : version;
}

int ClientVersionModule::getMajor() const
{
    return versionPart(0);
}

int ClientVersionModule::getMinor() const
{
    return versionPart(1);
}

int ClientVersionModule::getPatch() const
{
    return versionPart(2);
}

QString ClientVersionModule::getBuildId() const
{
    return QStringLiteral(ZK_CLIENT_BUILD_ID);
}

QString ClientVersionModule::getBranch() const
{
    return QStringLiteral(ZK_BUILD_BRANCH);
}

QString ClientVersionModule::getCommit() const
{
    return QStringLiteral(ZK_BUILD_COMMIT);
}

QDateTime ClientVersionModule::getBuildDate() const
{
    // Milliseconds since the epoch, kept in UTC so that the date does not depend on the machine's
    // time zone.
    return QDateTime::fromMSecsSinceEpoch(ZK_BUILD_TIME_MS, Qt::UTC);
}

QString ClientVersionModule::getBuildDescription() const
{
    return QStringLiteral("%1 (%2@%3)").arg(getBuildId(), getBranch(), getCommit());
}

// The map inside the variant holds all four keys, even where the value is empty.
QVariant ClientVersionModule::getSwitchFileInfo()
{
    // The switch files are not read yet, so the defaults are in force: their names, and no addresses.
    return QVariantMap {
        { QStringLiteral("updateChannel"), defaultUpdateChannel },
        { QStringLiteral("environment"), defaultEnvironment },
        { QStringLiteral("storeUrl"), QString() },
        { QStringLiteral("apiUrl"), QString() },
    };
}
