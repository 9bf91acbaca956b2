/*
 * Hands start-up progress on to the splash host link and keeps no state between calls.
 */
#pragma once

#include "client/modules/shell/splashScreen/ISplashScreenModule.h"

class SplashScreenModule : public ISplashScreenModule
{
    Q_OBJECT
public:
    using ISplashScreenModule::ISplashScreenModule;

public slots:
    void showProgress(float progress, const QString& operation = QString()) override;
};
