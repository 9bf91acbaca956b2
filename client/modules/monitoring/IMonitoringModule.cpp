/*
 * Defines the interface's static web channel name as a shared string constant.
 */
#include "client/modules/monitoring/IMonitoringModule.h"

const QString IMonitoringModule::webChannelObjectName = QStringLiteral("monitoringService");
