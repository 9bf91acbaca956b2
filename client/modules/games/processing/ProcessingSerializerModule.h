#pragma once

#include "shared/module/Module.h"

// Ties the processing queue to the user's login. While nobody is logged in the queue is held and paused, so
// that no work runs on behalf of nobody; a login resumes it. The first login of a client run also tells the
// installed games to update and continues the installations that an earlier run left unfinished.
class ProcessingSerializerModule : public Module
{
    Q_OBJECT
public:
    using Module::Module;

public slots:
    void initialize() override;

private slots:
    void onLoginStatusChanged(bool isLoggedIn);

private:
    void doFirstLoginWork();

    bool m_firstLoginWorkDone = false;
};
