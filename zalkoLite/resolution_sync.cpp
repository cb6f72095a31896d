#include "resolution_sync.h"
