/*
 * Hands the parent to the Module base and does nothing more.
 */
#include "client/modules/commandLine/ICommandLineModule.h"

ICommandLineModule::ICommandLineModule(QObject* parent)
    : Module(parent)
{
}
