/*
 * Stores the browser settings as plain members behind setters and getters. Setters overwrite
 * without checking or converting, and nobody is notified, so a new value matters only to code that
 * reads it afterwards. Getters return references to the members, not copies. The one computed
 * value is the locale, worked out in the constructor.
 */
#include "lumet/browser/LumetBrowserSettings.h"

#include <QLocale>

namespace lumet {

// Only the locale depends on the system; the other members take the initial values in the class.
LumetBrowserSettings::LumetBrowserSettings()
    : m_locale(defaultLocale())
{
}

std::string LumetBrowserSettings::defaultLocale()
{
    // Qt names the locale language_COUNTRY; the engine takes the BCP 47 form. The C locale names no language.
    const QLocale system = QLocale::system();
    // The C locale's name is just "C", which is no language tag, so en-US stands in for it.
    const QLocale locale = system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system;
    // For example, de_DE becomes de-DE.
    return locale.name().replace(QLatin1Char('_'), QLatin1Char('-')).toStdString();
}

// HostWindow::CreateBrowser reads this as ARGB when it makes a window, so existing windows keep
// their colour. Opaque black, 0xFF000000, is -16777216 as an int.
void LumetBrowserSettings::SetBackgroundColor(const int& value)
{
    m_backgroundColor = value;
}

const int& LumetBrowserSettings::GetBackgroundColor() const
{
    return m_backgroundColor;
}

void LumetBrowserSettings::SetLogSeverity(const int& value)
{
    m_logSeverity = value;
}

const int& LumetBrowserSettings::GetLogSeverity() const
{
    return m_logSeverity;
}

void LumetBrowserSettings::SetSpareInt(const int& value)
{
    m_spareInt = value;
}

const int& LumetBrowserSettings::GetSpareInt() const
{
    return m_spareInt;
}

void LumetBrowserSettings::SetNoSandbox(const int& value)
{
    m_noSandbox = value;
}

const int& LumetBrowserSettings::GetNoSandbox() const
{
    return m_noSandbox;
}

void LumetBrowserSettings::SetMultiThreadedMessageLoop(const int& value)
{
    m_multiThreadedMessageLoop = value;
}

const int& LumetBrowserSettings::GetMultiThreadedMessageLoop() const
{
    return m_multiThreadedMessageLoop;
}

void LumetBrowserSettings::SetBrowserSubprocessPath(const std::string& value)
{
    m_browserSubprocessPath = value;
}

const std::string& LumetBrowserSettings::GetBrowserSubprocessPath() const
{
    return m_browserSubprocessPath;
}

void LumetBrowserSettings::SetUiPackagePath(const std::string& value)
{
    m_uiPackagePath = value;
}

const std::string& LumetBrowserSettings::GetUiPackagePath() const
{
    return m_uiPackagePath;
}

void LumetBrowserSettings::SetUiPackagePassword(const std::string& value)
{
    m_uiPackagePassword = value;
}

const std::string& LumetBrowserSettings::GetUiPackagePassword() const
{
    return m_uiPackagePassword;
}

// Replaces the system's language. The underscore is not converted here, so pass de-DE rather than
// de_DE.
void LumetBrowserSettings::SetLocale(const std::string& value)
{
    m_locale = value;
}

const std::string& LumetBrowserSettings::GetLocale() const
{
    return m_locale;
}

void LumetBrowserSettings::SetLocalesDirPath(const std::string& value)
{
    m_localesDirPath = value;
}

const std::string& LumetBrowserSettings::GetLocalesDirPath() const
{
    return m_localesDirPath;
}

void LumetBrowserSettings::SetResourcesDirPath(const std::string& value)
{
    m_resourcesDirPath = value;
}

const std::string& LumetBrowserSettings::GetResourcesDirPath() const
{
    return m_resourcesDirPath;
}

// Stored without a range check; 0 is the initial value.
void LumetBrowserSettings::SetRemoteDebuggingPort(const int& value)
{
    m_remoteDebuggingPort = value;
}

const int& LumetBrowserSettings::GetRemoteDebuggingPort() const
{
    return m_remoteDebuggingPort;
}

// Kept exactly as given: the folder is neither created nor looked up here.
void LumetBrowserSettings::SetCachePath(const std::string& value)
{
    m_cachePath = value;
}

const std::string& LumetBrowserSettings::GetCachePath() const
{
    return m_cachePath;
}

void LumetBrowserSettings::SetUserDataPath(const std::string& value)
{
    m_userDataPath = value;
}

const std::string& LumetBrowserSettings::GetUserDataPath() const
{
    return m_userDataPath;
}

void LumetBrowserSettings::SetLogFile(const std::string& value)
{
    m_logFile = value;
}

// The reference shows later changes and ends with this object; copy the string to keep a value.
const std::string& LumetBrowserSettings::GetLogFile() const
{
    return m_logFile;
}

}
