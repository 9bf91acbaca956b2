/*
 * Reports version and build details from compile-time constants, and the update channel and
 * environment from the switch file module. Only the latter depend on another module, which is
 * fetched from the registry on each request.
 */
#include "client/modules/core/clientVersion/ClientVersionModule.h"

#include "ProductConfig.h"
#include "client/modules/online/switchFile/ISwitchFileModule.h"
#include "shared/module/ModuleRegistry.h"

#include <QStringList>
#include <QVariantMap>

namespace {

// value() returns an empty string for an index past the end, which toInt() turns into 0; "2.5"
// therefore has patch level 0.
int versionPart(int index)
{
    return QString::fromLatin1(ZK_CLIENT_VERSION).split(QLatin1Char('.')).value(index).toInt();
}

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
    return QDateTime::fromMSecsSinceEpoch(ZK_BUILD_TIME_MS, Qt::UTC);
}

QString ClientVersionModule::getBuildDescription() const
{
    // All three texts are filled in by one arg() call, so a "%1" inside a branch name would not be
    // replaced in turn.
    return QStringLiteral("%1 (%2@%3)").arg(getBuildId(), getBranch(), getCommit());
}

QVariant ClientVersionModule::getSwitchFileInfo()
{
    // Looked up here and not in the constructor, so the switch file module need not exist when
    // this one is created, only when this is called.
    const ISwitchFileModule* switchFiles = getModuleRegistry()->getModule<ISwitchFileModule>();
    // Held once, so that the name and both addresses come from the same environment object.
    const EnvironmentSwitchFile::CPtr environment = switchFiles->getEnvironmentSwitchFile();
    return QVariantMap {
        { QStringLiteral("updateChannel"), switchFiles->getUpdateChannelSwitchFile()->getName() },
        { QStringLiteral("environment"), environment->getName() },
        { QStringLiteral("storeUrl"), environment->getWebsiteUrl().toDisplayString() },
        { QStringLiteral("apiUrl"), environment->getClientServicesBaseUrl().toDisplayString() },
    };
}

#include "moc_ClientVersionModule.cpp"
