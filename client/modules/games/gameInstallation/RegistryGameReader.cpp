#include "client/modules/games/gameInstallation/RegistryGameReader.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/GameIdentifiers.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/games/gameManager/IGameManagerModule.h"
#include "client/modules/online/settings/ISettingModule.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

#include <QSharedPointer>
#include <QSettings>

#include <algorithm>

namespace Modules::GameInstallation {

RegistryGameReader::RegistryGameReader(QObject* parent)
    : QObject(parent)
{
}

RegistryGameReader::Entries RegistryGameReader::storedEntries()
{
    auto* settings = ModuleRegistry::instance()->getModule<ISettingModule>();
    QStringList ids = settings->childGroups(QSettings::SystemScope, ISettingModule::Games, QString());
    std::sort(ids.begin(), ids.end());
    Entries entries;
    for (const QString& id : qAsConst(ids)) {
        // The entry without region is asked for first: the factory lets a game without region answer for every
        // region of its id, so asking for it first keeps the regions from making games of their own.
        if (!settings->childKeys(QSettings::SystemScope, ISettingModule::Games, id).isEmpty())
            entries.append({ id, QString() });
        QStringList regions = settings->childGroups(QSettings::SystemScope, ISettingModule::Games, id);
        std::reverse(regions.begin(), regions.end());
        for (const QString& region : qAsConst(regions))
            entries.append({ id, region });
    }
    return entries;
}

QtPromise::Promise::Ptr RegistryGameReader::read(Filter filter)
{
    // The accepted games travel with the continuations, not with the reader: a caller that keeps only what it
    // chained to the reading lets the reader go before the answers come.
    const auto accepted = QSharedPointer<QSet<const IGame*>>::create();
    QList<QtPromise::Promise::Ptr> pending;
    auto* manager = ModuleRegistry::instance()->getModule<IGameManagerModule>();
    const Entries entries = storedEntries();
    for (const auto& entry : entries) {
        if (!isValidPlatformGameId(entry.first))
            continue;
        const QString id = entry.first;
        pending << manager->getOrCreateGame(id, entry.second)
                       ->then(
                           [accepted, filter](const QVariant& value) {
                               const IGame* game = qobject_cast<IGame*>(value.value<QObject*>());
                               if (game && filter(game))
                                   accepted->insert(game);
                           },
                           [id]() {
                               LOG_USE_LOGGER("Modules::GameInstallation::RegistryGameReader");
                               LOG_WARN("Failed to get/create game %1", id);
                               // Handled: the reading goes on without the game.
                               return QtPromise::Promise::createResolved();
                           });
    }
    if (pending.isEmpty())
        return QtPromise::Promise::createResolved(QVariant());
    return QtPromise::Promise::allSettled(pending)->then(
        [accepted]() { return QtPromise::Promise::createResolved(QVariant::fromValue(*accepted)); });
}

}

#include "moc_RegistryGameReader.cpp"
