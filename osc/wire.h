// Transitional: the wire rules moved to osc/detail/wire.h.
#pragma once

#include "osc/detail/wire.h"
