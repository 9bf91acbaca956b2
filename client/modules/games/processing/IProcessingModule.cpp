#include "client/modules/games/processing/IProcessingModule.h"
