#include "client/modules/games/gameSetting/IGameSettingModule.h"

#include "shared/constants/Constants.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

const QString storageFolder = QStringLiteral("Zerkanhq/Client");

}

QString IGameSettingModule::commonDataFolder()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto valueOf = [&environment](const QString& name) {
        // A variable set to nothing names no folder, which is not the same as no variable.
        const QString value = environment.value(name);
        return value.isNull() ? QString(QLatin1String("")) : value;
    };
    if (environment.contains(Constants::programDataVariable))
        return valueOf(Constants::programDataVariable);
    for (const QString& name : environment.keys()) {
        if (name.compare(Constants::programDataVariable, Qt::CaseInsensitive) == 0)
            return valueOf(name);
    }
    return QString();
}

QString IGameSettingModule::fileStorageRoot()
{
    QString folder = commonDataFolder();
    // Linux has no data folder that every user may write to; without one named, each user keeps the files in
    // the user's own data folder.
    if (folder.isNull())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(folder))
        return QString();
    return QDir::cleanPath(QDir(folder).filePath(storageFolder));
}

#include "moc_IGameSettingModule.cpp"
