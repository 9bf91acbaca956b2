/*
 * Defines the interface's static web channel name and includes its moc-generated code.
 */
#include "client/modules/online/monitoring/IMonitoringModule.h"

const QString IMonitoringModule::webChannelObjectName = QStringLiteral("monitoringService");

#include "moc_IMonitoringModule.cpp"
