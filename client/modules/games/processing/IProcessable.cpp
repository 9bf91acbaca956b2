#include "client/modules/games/processing/IProcessable.h"

#include "moc_IProcessable.cpp"
