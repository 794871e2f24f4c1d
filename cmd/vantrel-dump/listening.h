// A whole run: listen as the options say, print what arrives, end on the
// count, the idle time, a signal or a failure, and say how it went.
#pragma once

#include "cmd/vantrel-dump/options.h"

namespace vantrel::dump {

// Runs until the run ends; returns the exit status (options.h).
int listenAndPrint(const DumpOptions& options);

}  // namespace vantrel::dump
