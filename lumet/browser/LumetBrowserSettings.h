/*
 * Declares the concrete store behind ILumetBrowserSettings. Code that fills or reads the settings
 * can work through the interface, while the object itself has to be created and destroyed as this
 * class, because the interface's destructor is protected and not virtual.
 */
#pragma once

#include "lumet/browser/ILumetBrowserSettings.h"

namespace lumet {

// The one settings object of the process, with the engine's defaults: error logging, the multi-threaded loop,
// a transparent background, remote debugging off, the user's language as locale and empty paths.
class LumetBrowserSettings : public ILumetBrowserSettings
{
public:
    // A shared_ptr made from a pointer to this class remembers how to delete it, so it can be
    // handed on as a shared_ptr to the interface.
    LumetBrowserSettings();

    void SetBackgroundColor(const int& value) override;
    // Refers to the member itself: a caller that holds on to it sees the next SetBackgroundColor.
    const int& GetBackgroundColor() const override;
    void SetLogSeverity(const int& value) override;
    const int& GetLogSeverity() const override;
    void SetSpareInt(const int& value) override;
    const int& GetSpareInt() const override;
    void SetNoSandbox(const int& value) override;
    const int& GetNoSandbox() const override;
    void SetMultiThreadedMessageLoop(const int& value) override;
    const int& GetMultiThreadedMessageLoop() const override;
    void SetBrowserSubprocessPath(const std::string& value) override;
    const std::string& GetBrowserSubprocessPath() const override;
    void SetUiPackagePath(const std::string& value) override;
    const std::string& GetUiPackagePath() const override;
    void SetUiPackagePassword(const std::string& value) override;
    const std::string& GetUiPackagePassword() const override;
    void SetLocale(const std::string& value) override;
    const std::string& GetLocale() const override;
    void SetLocalesDirPath(const std::string& value) override;
    const std::string& GetLocalesDirPath() const override;
    void SetResourcesDirPath(const std::string& value) override;
    const std::string& GetResourcesDirPath() const override;
    void SetRemoteDebuggingPort(const int& value) override;
    const int& GetRemoteDebuggingPort() const override;
    void SetCachePath(const std::string& value) override;
    const std::string& GetCachePath() const override;
    void SetUserDataPath(const std::string& value) override;
    const std::string& GetUserDataPath() const override;
    void SetLogFile(const std::string& value) override;
    const std::string& GetLogFile() const override;

    // The user's UI language as language-COUNTRY (en-US).
    static std::string defaultLocale();

private:
    // As ARGB, 0 has alpha 0, hence transparent.
    int m_backgroundColor = 0;
    int m_logSeverity = 4;
    int m_spareInt = 0;
    int m_noSandbox = 1;
    int m_multiThreadedMessageLoop = 1;
    std::string m_browserSubprocessPath;
    std::string m_uiPackagePath;
    std::string m_uiPackagePassword;
    // The constructor fills this in, so unlike the other strings it does not start empty.
    std::string m_locale;
    std::string m_localesDirPath;
    std::string m_resourcesDirPath;
    // Stays 0 until a port is set.
    int m_remoteDebuggingPort = 0;
    std::string m_cachePath;
    std::string m_userDataPath;
    std::string m_logFile;
};

}
