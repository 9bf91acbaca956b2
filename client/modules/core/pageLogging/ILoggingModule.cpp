/*
 * Gives the logging interface its constructor, which hands the parent to Module.
 */
#include "client/modules/core/pageLogging/ILoggingModule.h"

ILoggingModule::ILoggingModule(QObject* parent)
    : Module(parent)
{
}

#include "moc_ILoggingModule.cpp"
