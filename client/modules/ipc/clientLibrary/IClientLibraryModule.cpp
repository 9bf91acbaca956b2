/*
 * Holds the interface's constructor, which only hands the parent to Module.
 */
#include "client/modules/ipc/clientLibrary/IClientLibraryModule.h"

IClientLibraryModule::IClientLibraryModule(QObject* parent)
    : Module(parent)
{
}

#include "moc_IClientLibraryModule.cpp"
