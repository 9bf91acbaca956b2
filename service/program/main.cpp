#include "ServiceConfig.h"
#include "service/localServiceServer/registryService/UserRegistryWorker.h"
#include "service/program/ClientService.h"
#include "service/program/ServiceInstallation.h"
#include "shared/constants/Constants.h"
#include "shared/platform/RegistryStore.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstring>

int main(int argc, char* argv[])
{
    // A worker of the service's registry work runs as a user and does one job: nothing of the service starts.
    if (argc == 2 && std::strcmp(argv[1], ZKService::UserRegistryWorker::workerArgument) == 0) {
        const QCoreApplication application(argc, argv);
        RegistryStore::applySettingsPaths();
        return ZKService::UserRegistryWorker::serve();
    }

    QCoreApplication::setOrganizationName(Constants::organizationName);
    QCoreApplication::setOrganizationDomain(QStringLiteral(ZK_PUBLISHER_DOMAIN));
    QCoreApplication::setApplicationName(Constants::applicationName);
    // Settings are INI files on both scopes, the machine-wide ones below the redirectable system root.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    RegistryStore::applySettingsPaths();

    ZKService::ClientService service(argc, argv);
    const ServiceInstallation::CommandWord word = argc >= 2
        ? ServiceInstallation::commandWord(QString::fromLocal8Bit(argv[1]))
        : ServiceInstallation::NoCommandWord;
    if (word != ServiceInstallation::NoCommandWord)
        return ServiceInstallation::run(word);
    return service.exec();
}
