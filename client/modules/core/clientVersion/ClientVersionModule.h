/*
 * Declares the version module whose getters answer with values fixed at build time, which is why
 * they are const.
 */
#pragma once

#include "client/modules/core/clientVersion/IClientVersionModule.h"

// The values are the build's own (cmake/ZkProduct.cmake); nothing is kept at run time.
class ClientVersionModule : public IClientVersionModule
{
    Q_OBJECT
public:
    explicit ClientVersionModule(QObject* parent = nullptr);

    QString toString(bool includeBuild = false) const override;
    int getMajor() const override;
    int getMinor() const override;
    int getPatch() const override;
    QString getBuildId() const override;
    QString getBranch() const override;
    QString getCommit() const override;
    QDateTime getBuildDate() const override;
    QString getBuildDescription() const override;
    // Reports the switch files in force rather than a build value, and is the one override here
    // that is not const.
    QVariant getSwitchFileInfo() override;
};
