#pragma once

#include "shared/module/Module.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// Which build of the client runs, and which server environment and update channel are in force. The web page
// reads it as "clientVersionService".
class IClientVersionModule : public Module
{
    Q_OBJECT
    Q_PROPERTY(int major READ getMajor CONSTANT)
    Q_PROPERTY(int minor READ getMinor CONSTANT)
    Q_PROPERTY(int patch READ getPatch CONSTANT)
    Q_PROPERTY(QString buildId READ getBuildId CONSTANT)
public:
    using Module::Module;

    // "major.minor.patch", with ".buildId" appended when asked.
    Q_INVOKABLE virtual QString toString(bool includeBuild = false) const = 0;
    virtual int getMajor() const = 0;
    virtual int getMinor() const = 0;
    virtual int getPatch() const = 0;
    virtual QString getBuildId() const = 0;
    virtual QString getBranch() const = 0;
    virtual QString getCommit() const = 0;
    virtual QDateTime getBuildDate() const = 0;
    // "buildId (branch@commit)".
    virtual QString getBuildDescription() const = 0;
    // The switch files in force: a QVariantMap with "updateChannel", "environment", "storeUrl" and "apiUrl".
    // Unlike the page's other calls, errors reach the caller as exceptions.
    Q_INVOKABLE virtual QVariant getSwitchFileInfo() = 0;
};
