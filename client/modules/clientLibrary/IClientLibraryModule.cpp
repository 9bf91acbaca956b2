/*
 * Passes the parent on to Module and adds nothing else.
 */
#include "client/modules/clientLibrary/IClientLibraryModule.h"

IClientLibraryModule::IClientLibraryModule(QObject* parent)
    : Module(parent)
{
}
