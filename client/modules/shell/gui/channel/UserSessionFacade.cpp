/*
 * Gives the page the stored session and its legacy token from the session module, and lets it
 * delete that session. Login changes flow the other way, emitted again by this object. Without the
 * module, reads are empty and deletion does nothing.
 */
#include "client/modules/shell/gui/channel/UserSessionFacade.h"

#include "client/modules/online/userSession/IUserSessionModule.h"

UserSessionFacade::UserSessionFacade(IUserSessionModule* module, QObject* parent)
    : QObject(parent)
    , m_module(module)
{
    connect(module, &IUserSessionModule::loginStatusChanged, this, &UserSessionFacade::loginStatusChanged);
}

QString UserSessionFacade::legacyToken()
{
    return m_module ? m_module->legacyToken() : QString();
}

QVariantMap UserSessionFacade::userSession()
{
    return m_module ? m_module->userSession() : QVariantMap();
}

void UserSessionFacade::deleteSession()
{
    if (m_module)
        m_module->deleteSession();
}

#include "moc_UserSessionFacade.cpp"
