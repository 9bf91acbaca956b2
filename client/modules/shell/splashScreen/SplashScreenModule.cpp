/*
 * Turns the fraction into a percentage for the host window: 0.25 is sent as 25.
 */
#include "client/modules/shell/splashScreen/SplashScreenModule.h"

#include "shared/splashScreen/SplashHostLink.h"

void SplashScreenModule::showProgress(float progress, const QString& operation)
{
    SplashScreen::sendProgress(progress * 100, operation);
}

#include "moc_SplashScreenModule.cpp"
