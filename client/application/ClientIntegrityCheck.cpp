// The check that the installation is whole: the programs and files this build ships next to the client, and the
// web UI package, whose absence the client's update can mend.
#include "client/application/ClientApplication.h"

#include "ShippedFiles.h"
#include "client/application/ApplicationException.h"
#include "client/modules/foundation/fileSystem/IFileSystemModule.h"
#include "client/modules/ipc/commandLine/ICommandLineModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "shared/localization/TranslationsLoader.h"
#include "shared/module/ModuleRegistry.h"

#include <QDir>

using CommandLineParameter::Parameter;

namespace {

const QString frontendPackage = QStringLiteral("resources/frontend.pak");
const QString deltaProgram = QStringLiteral("/usr/bin/xdelta3");
const QString elevationHelperProgram = QStringLiteral("zkHelper");
const QString browserHelperProgram = QStringLiteral("LumetWebHelper");

}

QStringList ClientApplication::requiredExecutables()
{
    QStringList programs { deltaProgram };
    if (ZK_SHIPS_ELEVATION_HELPER)
        programs << elevationHelperProgram;
    if (ZK_SHIPS_BROWSER_HELPER)
        programs << browserHelperProgram;
    return programs;
}

QStringList ClientApplication::requiredFiles()
{
    QStringList files;
    for (const char* catalogue : { ZK_SHIPPED_TRANSLATIONS_INITIALIZER })
        files << TranslationsLoader::translationsFolder + QLatin1Char('/') + QLatin1String(catalogue);
    return files;
}

QString ClientApplication::frontendPackagePath(const QString& applicationDirectory)
{
    return QDir(applicationDirectory).filePath(frontendPackage);
}

void ClientApplication::verifyRequiredFiles(Modules::FileSystem::IFileSystemModule& fileSystem,
    const QString& applicationDirectory,
    bool skipUpdate,
    const QStringList& executables,
    const QStringList& files,
    const std::function<void()>& frontendMissing)
{
    LOG_USE_LOGGER("ClientApplication");
    const QDir directory(applicationDirectory);
    if (!fileSystem.fileExists(frontendPackagePath(applicationDirectory))) {
        LOG_WARN("Required Frontend not found: %1", frontendPackagePath(applicationDirectory));
        if (frontendMissing)
            frontendMissing();
        if (skipUpdate)
            throw Exceptions::ClientIntegrityFailed(
                QStringLiteral("Required Frontend not found."), QCoreApplication::instance(), ZK_SITE);
    }
    for (const QString& executable : executables) {
        if (!fileSystem.fileExists(directory.filePath(executable)))
            throw Exceptions::ClientIntegrityFailed(QStringLiteral("Required executable %1 not found.").arg(executable),
                QCoreApplication::instance(),
                ZK_SITE);
    }
    for (const QString& file : files) {
        if (!fileSystem.fileExists(directory.filePath(file)))
            throw Exceptions::ClientIntegrityFailed(
                QStringLiteral("Required file %1 not found.").arg(file), QCoreApplication::instance(), ZK_SITE);
    }
}

void ClientApplication::verifyClientIntegrity()
{
    // A missing web UI package empties the stored UI version, so that the client's update brings the package
    // again. It stops the start only when the update is skipped and this build ships a package at all.
    verifyRequiredFiles(*m_moduleRegistry->getModule<Modules::FileSystem::IFileSystemModule>(),
        applicationDirPath(),
        ZK_SHIPS_FRONTEND && m_commandLine->hasParameter(Parameter::SkipUpdate),
        requiredExecutables(),
        requiredFiles(),
        [this] { m_moduleRegistry->getModule<ISettingModule>()->setFrontendVersion(QString()); });
}
