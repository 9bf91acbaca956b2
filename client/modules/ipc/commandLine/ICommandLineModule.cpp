/*
 * Gives the abstract command-line interface its constructor and its moc-generated code.
 */
#include "client/modules/ipc/commandLine/ICommandLineModule.h"

ICommandLineModule::ICommandLineModule(QObject* parent)
    : Module(parent)
{
}

#include "moc_ICommandLineModule.cpp"
