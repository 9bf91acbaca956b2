#include "client/modules/patching/IPatchingModule.h"

namespace {
const int registered = qRegisterMetaType<Modules::Patching::IPatchingModule::UpdateStatus>(
    "Modules::Patching::IPatchingModule::UpdateStatus");
}

#include "moc_IPatchingModule.cpp"
