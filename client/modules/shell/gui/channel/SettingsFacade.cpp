/*
 * Lets the page read and change a fixed set of settings through the settings module, storing
 * nothing itself. Setters only forward; the change signal comes back from the module through the
 * connections made in the constructor, so a property is announced as changed only when the module
 * says so. If the module is gone, writes are dropped and reads give defaults.
 */
#include "client/modules/shell/gui/channel/SettingsFacade.h"

SettingsFacade::SettingsFacade(ISettingModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
    // The facade's signals carry no value: a listener has to read the property again to learn the
    // new one.
    connect(module,
        &ISettingModule::migrationHasBeenCompletedAtLeastOnceChanged,
        this,
        &SettingsFacade::migrationHasBeenCompletedAtLeastOnceChanged);
    connect(module,
        &ISettingModule::firstMigrationStartedTimeChanged,
        this,
        &SettingsFacade::firstMigrationStartedTimeChanged);
    // The signal is spelt "Behaviour", the property and its accessors "Behavior"; connections and
    // page code must use each as it stands.
    connect(module, &ISettingModule::closeBehaviourChanged, this, &SettingsFacade::closeBehaviourChanged);
    connect(module, &ISettingModule::favoriteGamesChanged, this, &SettingsFacade::favoriteGamesChanged);
    connect(module,
        &ISettingModule::maximumDownloadSpeedInBytesPerSecondChanged,
        this,
        &SettingsFacade::maximumDownloadSpeedInBytesPerSecondChanged);
    connect(module, &ISettingModule::startWithOSEnabledChanged, this, &SettingsFacade::startWithOSEnabledChanged);
}

bool SettingsFacade::migrationHasBeenCompletedAtLeastOnce()
{
    return m_module && m_module->migrationHasBeenCompletedAtLeastOnce();
}

ISettingModule::CloseBehavior SettingsFacade::closeBehavior()
{
    // Tray is the answer when there is no module to ask.
    return m_module ? m_module->closeBehavior() : ISettingModule::Tray;
}

void SettingsFacade::setCloseBehavior(ISettingModule::CloseBehavior behavior)
{
    if (m_module)
        m_module->setCloseBehavior(behavior);
}

QString SettingsFacade::firstMigrationStartedTime()
{
    return m_module ? m_module->firstMigrationStartedTime() : QString();
}

QString SettingsFacade::installationId()
{
    return m_module ? m_module->installationId() : QString();
}

QStringList SettingsFacade::favoriteGames()
{
    return m_module ? m_module->favoriteGames() : QStringList();
}

void SettingsFacade::setFavoriteGames(const QStringList& games)
{
    if (m_module)
        m_module->setFavoriteGames(games);
}

qint64 SettingsFacade::maximumDownloadSpeedInBytesPerSecond()
{
    // 0 is also the answer without a module, so a caller cannot tell that case from a stored 0.
    return m_module ? m_module->maximumDownloadSpeedInBytesPerSecond() : 0;
}

void SettingsFacade::setMaximumDownloadSpeedInBytesPerSecond(qint64 bytesPerSecond)
{
    if (m_module)
        m_module->setMaximumDownloadSpeedInBytesPerSecond(bytesPerSecond);
}

bool SettingsFacade::isStartWithOSEnabled()
{
    return m_module && m_module->isStartWithOSEnabled();
}

void SettingsFacade::setStartWithOSEnabled(bool enabled)
{
    if (m_module)
        m_module->setStartWithOSEnabled(enabled);
}

#include "moc_SettingsFacade.cpp"
