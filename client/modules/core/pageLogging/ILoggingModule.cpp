#include "client/modules/core/pageLogging/ILoggingModule.h"

ILoggingModule::ILoggingModule(QObject* parent)
    : Module(parent)
{
}
