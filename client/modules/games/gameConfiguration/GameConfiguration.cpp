/*
 * Reads a game's configuration from JSON, writes it out as a map for the page and judges whether
 * it can be used. fromJson starts from defaults and lets the small read helpers overwrite a field
 * only when the JSON value has the right type. It does not validate: a configuration with unusable
 * texts is still returned, and isValid has to be asked separately. isValid builds on the start
 * option lookup, whose exception it turns into a plain false, and on the folder name check.
 */
#include "client/modules/games/gameConfiguration/GameConfiguration.h"

#include "client/modules/games/gameConfiguration/GameConfigurationException.h"
#include "shared/logging/Logging.h"

#include <QJsonArray>

#include <algorithm>

namespace {

// The enumerations are known by their qualified names as soon as a configuration can exist, so that the page's
// bridge can convert them by name.
const int registered = qRegisterMetaType<GameConfiguration>("GameConfiguration")
    + qRegisterMetaType<GameConfigurationOption::ApplicationPhase>()
    + qRegisterMetaType<GameConfigurationOption::MigrationType>()
    + qRegisterMetaType<GameConfigurationOption::Authenticator>();

// Leaves the field alone unless the value is a real JSON boolean, so the caller must set the
// default first. For example, "enabled": 0 or "enabled": "false" keeps the reader's true.
void readFlag(const QJsonObject& object, const QString& key, bool& field)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        field = value.toBool();
}

void readText(const QJsonObject& object, const QString& key, QString& field)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        field = value.toString();
}

// Only a value that is no string keeps the default. A string that names no enumerator does
// overwrite the field, with -1, which toName later turns into an empty text.
template <typename Enum> void readOption(const QJsonObject& object, const QString& key, Enum& field)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        field = GameConfigurationOption::fromName<Enum>(value.toString());
}

}

GameConfiguration GameConfiguration::fromJson(const QJsonObject& object)
{
    LOG_USE_LOGGER("GameConfiguration");
    GameConfiguration configuration;
    // Only the presence of the keys is tested here. With "startOptions": null the reading goes on
    // and gives an enabled configuration with an empty option list, which isValid then refuses.
    if (!object.contains(QStringLiteral("startOptions")) || !object.contains(QStringLiteral("installDir")))
        return configuration;

    // The reader's defaults differ from those of a default-made configuration.
    configuration.enabled = true;
    configuration.registrationEnabled = true;

    readFlag(object, QStringLiteral("enabled"), configuration.enabled);
    readText(object, QStringLiteral("installDir"), configuration.installDir);
    readText(object, QStringLiteral("authenticodeIssuerName"), configuration.authenticodeIssuerName);
    readFlag(object, QStringLiteral("allowConcurrentRun"), configuration.allowConcurrentRun);
    readFlag(object, QStringLiteral("usesEmailAsLogin"), configuration.usesEmailAsLogin);
    readFlag(object, QStringLiteral("createGameAccountsEnabled"), configuration.createGameAccountsEnabled);
    readFlag(object, QStringLiteral("coupledClientServerLocale"), configuration.coupledClientServerLocale);
    readFlag(
        object, QStringLiteral("migrateAdditionalAccountsEnabled"), configuration.migrateAdditionalAccountsEnabled);
    readFlag(object, QStringLiteral("registrationEnabled"), configuration.registrationEnabled);
    readFlag(object, QStringLiteral("hasUserSpecificPromos"), configuration.hasUserSpecificPromos);
    readFlag(object, QStringLiteral("allowLogoutWhileGameRunning"), configuration.allowLogoutWhileGameRunning);
    readFlag(object, QStringLiteral("updateOnDisplayLocaleChanged"), configuration.updateOnDisplayLocaleChanged);
    readFlag(object,
        QStringLiteral("doNotBlockPlayButtonOnRunningGameInstance"),
        configuration.doNotBlockPlayButtonOnRunningGameInstance);
    readOption(object, QStringLiteral("applicationPhase"), configuration.applicationPhase);
    readOption(object, QStringLiteral("gameClientAuthenticatesWith"), configuration.gameClientAuthenticatesWith);
    readOption(object, QStringLiteral("migrationType"), configuration.migrationType);

    // An element that is no object still counts as a start option (with every default).
    const QJsonArray startOptions = object.value(QStringLiteral("startOptions")).toArray();
    for (const QJsonValue& element : startOptions)
        configuration.startOptions.append(StartOption::fromJson(element.toObject()));

    // A missing level reads as an empty object or array, so no "onInstall" simply means no
    // installers. An element that is no string is still appended, as an empty text.
    const QJsonArray redistributables
        = object.value(QStringLiteral("onInstall")).toObject().value(QStringLiteral("redist")).toArray();
    for (const QJsonValue& element : redistributables)
        configuration.externalInstallers.append(element.toString());

    LOG_DEBUG("Game configuration: - enabled <%1>- installationDirectory <%2>",
        configuration.enabled ? 1 : 0,
        configuration.installDir);
    return configuration;
}

// Enumerations are written by name, not by number. Because of the renamed keys the result is no
// input for fromJson: it has "installationDirectory" but no "installDir", so reading it back would
// give the default-made, disabled configuration.
QVariantMap GameConfiguration::toVariantMap() const
{
    QVariantList startOptionMaps;
    for (const StartOption& option : startOptions)
        startOptionMaps.append(option.toVariantMap());

    return {
        { QStringLiteral("enabled"), enabled },
        { QStringLiteral("areConcurrentRunsAllowed"), allowConcurrentRun },
        { QStringLiteral("coupledClientServerLocale"), coupledClientServerLocale },
        { QStringLiteral("usesEmailAsLogin"), usesEmailAsLogin },
        { QStringLiteral("createGameAccountsEnabled"), createGameAccountsEnabled },
        { QStringLiteral("migrateAdditionalAccountsEnabled"), migrateAdditionalAccountsEnabled },
        { QStringLiteral("registrationEnabled"), registrationEnabled },
        { QStringLiteral("hasUserSpecificPromos"), hasUserSpecificPromos },
        { QStringLiteral("updateOnDisplayLocaleChanged"), updateOnDisplayLocaleChanged },
        { QStringLiteral("allowLogoutWhileGameRunning"), allowLogoutWhileGameRunning },
        { QStringLiteral("allowStartingTheSameAccount"), doNotBlockPlayButtonOnRunningGameInstance },
        { QStringLiteral("installationDirectory"), installDir },
        { QStringLiteral("startOptions"), startOptionMaps },
        { QStringLiteral("gameClientAuthenticatesWith"), GameConfigurationOption::toName(gameClientAuthenticatesWith) },
        { QStringLiteral("migrationType"), GameConfigurationOption::toName(migrationType) },
        { QStringLiteral("applicationPhase"), GameConfigurationOption::toName(applicationPhase) },
        { QStringLiteral("externalInstallers"), externalInstallers },
        { QStringLiteral("authenticodeIssuerName"), authenticodeIssuerName },
    };
}

StartOption GameConfiguration::getStartOption(const QString& type) const
{
    // With two options of the same type the earlier one in the JSON array wins; the later one
    // can't be reached through this lookup.
    for (const StartOption& option : startOptions) {
        if (option.type == type)
            return option;
    }
    // The exception takes this configuration along, so that its details can list the types that do
    // exist.
    throw Exceptions::GameConfiguration::StartOptionDoesNotExist(
        QStringLiteral("Could not find start option of type '%1'.").arg(type), nullptr, ZK_SITE, *this);
}

StartOption GameConfiguration::getDefaultStartOption() const
{
    return getStartOption(StartOption::defaultType);
}

// Checks run from missing data to texts that reach too far; the first failure ends them. Missing
// data is logged at debug level, a path outside its place as a warning. The enabled flag plays no
// part: a disabled configuration can be valid.
bool GameConfiguration::isValid() const
{
    LOG_USE_LOGGER("GameConfiguration");
    if (installDir.isEmpty()) {
        LOG_DEBUG("Installation directory is empty");
        return false;
    }
    if (startOptions.isEmpty()) {
        LOG_DEBUG("Start options are missing");
        return false;
    }
    StartOption defaultOption;
    try {
        // Only the missing option is caught; any other exception would leave this method. The
        // empty option made above is never judged, since the handler returns.
        defaultOption = getDefaultStartOption();
    } catch (const Exceptions::GameConfiguration::StartOptionDoesNotExist&) {
        LOG_DEBUG("Start options are missing");
        return false;
    }
    if (defaultOption.executable.isEmpty()) {
        LOG_DEBUG("Executable in start options is missing");
        return false;
    }

    // The folder is joined to a base folder and created, the programs are started: neither may reach out of
    // where the game lives.
    if (!isSingleFolderName(installDir)) {
        LOG_WARN("Installation directory is not a single folder name: %1", installDir);
        return false;
    }
    // Every option is checked, not just the default one, because getStartOption can hand out any
    // type for a start. One bad program makes the whole configuration invalid.
    for (const StartOption& option : startOptions) {
        if (!option.isExecutableInsideInstallation()) {
            LOG_WARN("Executable of start option %1 lies outside the installation directory: %2",
                option.type,
                option.executable);
            return false;
        }
    }
    return true;
}

bool GameConfiguration::isSingleFolderName(const QString& name)
{
    // Trimming comes first so that " .. " is recognised as "..". "My Game" passes, while
    // "Games/One" and a blank text fail.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
        return false;
    // A control character has no business in a folder name, and a NUL would end the path early.
    return std::none_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) {
        // Both separators are refused whatever the platform. Codes below 0x20 are the control
        // characters: a tab (0x09) inside the name fails, a space (0x20) passes.
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20;
    });
}
