/*
 * Defines the logging interface's constructor, which hands the parent to Module.
 */
#include "client/modules/pageLogging/ILoggingModule.h"

ILoggingModule::ILoggingModule(QObject* parent)
    : Module(parent)
{
}
