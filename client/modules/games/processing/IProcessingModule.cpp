#include "client/modules/games/processing/IProcessingModule.h"

#include "moc_IProcessingModule.cpp"
