#pragma once

#include "shared/module/Module.h"

#include <QString>

// Reports progress to the window that shows the client's start (the splash host link's host window).
class ISplashScreenModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    // progress is a fraction from 0 to 1; the operation is a translation id, shown by the client's own window
    // translated and by a window of another program as that program chooses.
    virtual void showProgress(float progress, const QString& operation = QString()) = 0;
};
