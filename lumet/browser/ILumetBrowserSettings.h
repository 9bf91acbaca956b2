#pragma once

#include <string>

namespace lumet {

// The values from which the browser host configures the engine when it starts, and that host windows read when
// they create a browser. Filled once by the client before the host is initialised; values set later reach only
// browsers created later. Strings are UTF-8; nothing is validated here.
class ILumetBrowserSettings
{
public:
    virtual void SetBackgroundColor(const int& value) = 0;
    virtual const int& GetBackgroundColor() const = 0;
    virtual void SetLogSeverity(const int& value) = 0;
    virtual const int& GetLogSeverity() const = 0;
    virtual void SetSpareInt(const int& value) = 0;
    virtual const int& GetSpareInt() const = 0;
    virtual void SetNoSandbox(const int& value) = 0;
    virtual const int& GetNoSandbox() const = 0;
    virtual void SetMultiThreadedMessageLoop(const int& value) = 0;
    virtual const int& GetMultiThreadedMessageLoop() const = 0;
    virtual void SetBrowserSubprocessPath(const std::string& value) = 0;
    virtual const std::string& GetBrowserSubprocessPath() const = 0;
    virtual void SetUiPackagePath(const std::string& value) = 0;
    virtual const std::string& GetUiPackagePath() const = 0;
    virtual void SetUiPackagePassword(const std::string& value) = 0;
    virtual const std::string& GetUiPackagePassword() const = 0;
    virtual void SetLocale(const std::string& value) = 0;
    virtual const std::string& GetLocale() const = 0;
    virtual void SetLocalesDirPath(const std::string& value) = 0;
    virtual const std::string& GetLocalesDirPath() const = 0;
    virtual void SetResourcesDirPath(const std::string& value) = 0;
    virtual const std::string& GetResourcesDirPath() const = 0;
    virtual void SetRemoteDebuggingPort(const int& value) = 0;
    virtual const int& GetRemoteDebuggingPort() const = 0;
    virtual void SetCachePath(const std::string& value) = 0;
    virtual const std::string& GetCachePath() const = 0;
    virtual void SetUserDataPath(const std::string& value) = 0;
    virtual const std::string& GetUserDataPath() const = 0;
    virtual void SetLogFile(const std::string& value) = 0;
    virtual const std::string& GetLogFile() const = 0;

protected:
    ~ILumetBrowserSettings() = default;
};

}
