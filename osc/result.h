// Result, the value-or-error of every call that can fail, lives beside the
// Error it holds, in osc/error.h; this header stays for the code that
// includes it by this name.
#pragma once

#include "osc/error.h"
