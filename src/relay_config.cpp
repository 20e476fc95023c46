// placeholder
#include "relay_config.h"
