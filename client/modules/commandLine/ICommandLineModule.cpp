#include "commandLine/ICommandLineModule.h"

ICommandLineModule::ICommandLineModule(QObject* parent)
    : Module(parent)
{
}
