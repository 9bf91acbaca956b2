#include "client/modules/processing/IProcessable.h"
