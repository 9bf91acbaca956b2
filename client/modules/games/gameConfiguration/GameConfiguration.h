#pragma once

#include "client/modules/games/gameConfiguration/GameConfigurationOption.h"
#include "client/modules/games/gameConfiguration/StartOption.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// A game's configuration as the platform delivers it: whether the game is enabled, the folder it installs into,
// its start options, how it authenticates, which redistributables it installs, the signer its programs carry,
// and flags for the page. Its texts may hold placeholders ({branch}, {installPath}, {locale}) that the game
// fills in (TextReplacer).
//
// The platform's JSON and the page's map name several fields differently; fromJson reads the first set,
// toVariantMap writes the second.
class GameConfiguration
{
public:
    // Disabled, no folder, no start options: what a configuration without its required keys reads as.
    GameConfiguration() = default;

    // A JSON object without "startOptions" or "installDir" gives the default-made configuration; otherwise an
    // absent or mistyped value keeps the reader's default of its field.
    static GameConfiguration fromJson(const QJsonObject& object);
    QVariantMap toVariantMap() const;

    // The first start option of that type (exact, case-sensitive). Throws
    // Exceptions::GameConfiguration::StartOptionDoesNotExist when there is none.
    StartOption getStartOption(const QString& type) const;
    StartOption getDefaultStartOption() const;

    // Whether a game can be installed and started from this configuration: a folder name and a default start
    // option with a program. The texts come from outside, so, once its placeholders are filled, the folder must
    // be a single folder name and every program must lie inside the installation folder; a configuration that
    // breaks this is invalid, and says why in the log.
    bool isValid() const;

    // A single folder name: not empty after trimming, not "." or "..", no separator ("/" or "\") and no control
    // character.
    static bool isSingleFolderName(const QString& name);

    bool enabled = false;
    bool allowConcurrentRun = false;
    bool coupledClientServerLocale = false;
    bool usesEmailAsLogin = false;
    bool createGameAccountsEnabled = false;
    bool migrateAdditionalAccountsEnabled = false;
    bool registrationEnabled = false;
    bool hasUserSpecificPromos = false;
    bool updateOnDisplayLocaleChanged = false;
    bool allowLogoutWhileGameRunning = false;
    bool doNotBlockPlayButtonOnRunningGameInstance = false;
    QString installDir;
    QList<StartOption> startOptions;
    GameConfigurationOption::Authenticator gameClientAuthenticatesWith = GameConfigurationOption::Platform;
    GameConfigurationOption::MigrationType migrationType = GameConfigurationOption::Skippable;
    GameConfigurationOption::ApplicationPhase applicationPhase = GameConfigurationOption::RUXLoginOnly;
    QStringList externalInstallers;
    QString authenticodeIssuerName;
};

Q_DECLARE_METATYPE(GameConfiguration)
