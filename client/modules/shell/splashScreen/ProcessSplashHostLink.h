#pragma once

#include "client/modules/ipc/commandLine/SplashHostLink.h"

// The command line's side of the splash host link: the process-wide host window of SplashScreen.
class ProcessSplashHostLink : public SplashHostLink
{
public:
    bool setHostWindow(quint64 handle) override;
    quint64 hostWindow() const override;
};
