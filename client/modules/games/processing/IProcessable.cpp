#include "client/modules/games/processing/IProcessable.h"
