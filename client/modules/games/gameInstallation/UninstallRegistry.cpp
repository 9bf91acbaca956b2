/*
 * Writes and deletes a game's entry in the machine's list of installed programs, and deletes the
 * entry an earlier client left in the user's list. Both writers pass named values to one routine,
 * which checks the entry's key, computes each value just before sending it to the client service,
 * and logs a failure instead of passing it on. The removers call the same service without
 * catching, so its exceptions reach their caller. The stored uninstall command starts the client
 * again with a URL that carries the game's id and region. No state is kept between calls.
 */
#include "client/modules/games/gameInstallation/UninstallRegistry.h"

#include "client/modules/games/gameInstallation/IGameInstallationModule.h"
#include "client/modules/games/gameManager/IGame.h"
#include "client/modules/ipc/clientService/IClientServiceModule.h"
#include "shared/constants/Constants.h"
#include "shared/exceptions/Exception.h"
#include "shared/localization/Locale.h"
#include "shared/logging/Logging.h"
#include "shared/module/ModuleRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace UninstallRegistry {

namespace {

const QString publisher = QStringLiteral("Zerkan");
// The client program is quoted by quotedForCommand.
const QString commandFormat = QStringLiteral("%1 %2://uninstall?%3");
const QString gameItem = QStringLiteral("game=%1");
const QString regionItem = QStringLiteral("&region=%1");
const QString writeFailedMessage = QStringLiteral("Could not create uninstall registry entry: %1");
const QString legacyKeyFormat = QStringLiteral("{%1_%2}");
const QString legacyKeyWithoutRegionFormat = QStringLiteral("{%1}");
// The earlier clients wrote the region in these forms.
const QString isoPairPattern = QStringLiteral("CCC_lll");
const QString clientLocalePattern = QStringLiteral("ll-CC");
// Inside the double quotes of a command these keep their own meaning unless escaped.
const QString escapedInQuotes = QStringLiteral("\"`$\\");

IClientServiceModule* clientService()
{
    return ModuleRegistry::instance()->getModule<IClientServiceModule>();
}

// A key name from outside must stay one key: no separator of the registry's key texts in it.
bool isOneKeyName(const QString& name)
{
    // An empty name is refused because the list's path with nothing after it would name the list
    // itself, and a deletion would then aim at the whole list.
    return !name.isEmpty() && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// The game's entry key; empty when the game's id would make it anything but one key in the list.
QString entryKey(const IGame* game)
{
    // The part after the list's path has to pass as one name, so the path constant must end with
    // its separator; otherwise the rest would begin with a backslash and be refused. Callers must
    // check for an empty result before using the key.
    const QString key = game->uninstallRegistryKey();
    const QString& list = Constants::uninstallRegistryPathLocalMachine;
    if (!key.startsWith(list) || !isOneKeyName(key.mid(list.size())))
        return QString();
    return key;
}

QString valueKey(const QString& entry, const QString& valueName)
{
    return entry + QLatin1Char('\\') + valueName;
}

QString quotedForCommand(const QString& text)
{
    // The backslash is among the escaped characters, so C:\A\b.exe comes out as "C:\\A\\b.exe",
    // quotes included.
    QString escaped;
    for (const QChar character : text) {
        if (escapedInQuotes.contains(character))
            escaped += QLatin1Char('\\');
        escaped += character;
    }
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString queryValue(const QString& value)
{
    // Encoding keeps a value from ending its item early: a&b becomes a%26b. The result is pure
    // ASCII, so reading it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Writes the values in order; the first refusal ends the writing and is logged.
void writeValues(const IGame* game, const QList<QPair<QString, std::function<QVariant()>>>& values)
{
    LOG_USE_LOGGER("UninstallRegistry");
    const QString entry = entryKey(game);
    if (entry.isEmpty()) {
        LOG_ERROR(writeFailedMessage,
            QStringLiteral("the key %1 is not one entry of the list").arg(game->uninstallRegistryKey()));
        return;
    }
    // The value functions run inside the try, so an Exception thrown while computing a value ends
    // the writing just like a refusal by the service. Values already written stay; nothing is
    // rolled back.
    try {
        IClientServiceModule* service = clientService();
        for (const auto& value : values)
            service->writeRegistryKey(valueKey(entry, value.first), value.second());
    } catch (const Exception& error) {
        LOG_ERROR(writeFailedMessage, error.message());
    }
}

QVariant displayIcon(const IGame* game)
{
    auto* installation = ModuleRegistry::instance()->getModule<Modules::GameInstallation::IGameInstallationModule>();
    // Without an icon file this names the start program, which is empty until the game is recorded
    // as installed, so that record has to exist before the entry is written.
    return QDir::toNativeSeparators(installation->iconPath(game, true));
}

}

QString uninstallCommand(const IGame* game)
{
    // Each item is filled separately and then appended, because calling arg() on the joined text
    // could take the %26 of an encoded id for a placeholder.
    QString query = gameItem.arg(queryValue(game->platformGameId()));
    if (!game->region().isEmpty())
        query += regionItem.arg(queryValue(game->region()));
    // The placeholders are filled in one go, so a "%" in the client's path is never taken for one.
    return commandFormat.arg(quotedForCommand(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())),
        Constants::clientExecutableName,
        query);
}

void writeUninstallEntry(const IGame* game)
{
    // The order decides what a failure leaves behind: if UninstallString is refused, the five
    // values before it remain and the three after it are never computed.
    writeValues(game,
        {
            { QStringLiteral("DisplayName"), [game] { return QVariant(game->displayName()); } },
            { QStringLiteral("HelpLink"), [] { return QVariant(Constants::supportUrl); } },
            { QStringLiteral("NoModify"), [] { return QVariant(1u); } },
            { QStringLiteral("NoRepair"), [] { return QVariant(1u); } },
            { QStringLiteral("Publisher"), [] { return QVariant(publisher); } },
            { QStringLiteral("UninstallString"), [game] { return QVariant(uninstallCommand(game)); } },
            { QStringLiteral("URLInfoAbout"), [game] { return QVariant(game->productWebsite().toString()); } },
            { QStringLiteral("InstallLocation"),
                [game] { return QVariant(QDir::toNativeSeparators(game->installationDirectory().absolutePath())); } },
            { QStringLiteral("DisplayIcon"), [game] { return displayIcon(game); } },
        });
}

void writeDisplayIcon(const IGame* game)
{
    writeValues(game, { { QStringLiteral("DisplayIcon"), [game] { return displayIcon(game); } } });
}

QStringList legacyUninstallKeyCandidates(const IGame* game)
{
    const QString id = game->platformGameId();
    const Locale region = Locale::parse(game->region(), QString());
    // A region already in one of the two formats yields the same name twice, which does no harm
    // because the removal stops at the first key found. The name without region comes last, so it
    // is tried only after the more specific ones.
    const QStringList names = {
        legacyKeyFormat.arg(id, region.format(isoPairPattern)),
        legacyKeyFormat.arg(id, region.format(clientLocalePattern)),
        legacyKeyFormat.arg(id, game->region()),
        legacyKeyWithoutRegionFormat.arg(id),
    };
    QStringList keys;
    for (const QString& name : names) {
        // A name that would reach into another key is no entry of the list.
        if (isOneKeyName(name))
            keys << Constants::uninstallRegistryPathCurrentUser + name;
    }
    return keys;
}

void removeLegacyUninstallEntry(const IGame* game)
{
    IClientServiceModule* service = clientService();
    for (const QString& key : legacyUninstallKeyCandidates(game)) {
        // At most one earlier entry is deleted per call, and finding none is not an error.
        if (service->doesRegistryKeyExist(key)) {
            service->deleteRegistryKey(key);
            return;
        }
    }
}

void removeUninstallEntry(const IGame* game)
{
    const QString entry = entryKey(game);
    // An unusable key skips just this deletion, and the earlier entry is still looked for. If the
    // deletion throws, the earlier entry stays untouched.
    if (!entry.isEmpty())
        clientService()->deleteRegistryKey(entry);
    removeLegacyUninstallEntry(game);
}

}
