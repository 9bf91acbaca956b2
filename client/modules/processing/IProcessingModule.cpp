#include "client/modules/processing/IProcessingModule.h"
