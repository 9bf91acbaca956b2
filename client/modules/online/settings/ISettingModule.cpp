#include "client/modules/online/settings/ISettingModule.h"

ISettingModule::ISettingModule(QObject* parent)
    : Module(parent)
{
    // The behaviour crosses queued connections and the web channel, where it is also known by its short name.
    qRegisterMetaType<ISettingModule::CloseBehavior>();
    qRegisterMetaType<ISettingModule::CloseBehavior>("CloseBehavior");
}

#include "moc_ISettingModule.cpp"
