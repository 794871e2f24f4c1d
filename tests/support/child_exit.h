// How a forked test child ends: _exit() at once, as a child must (no exit
// handlers of the parent's, no flushing of the parent's buffers twice), but
// in a coverage build with its counts written first, which _exit() alone
// would lose along with everything the child ran.
#pragma once

#include <unistd.h>

#if defined(VANTREL_COVERAGE)
extern "C" void __gcov_dump(void);
#endif

namespace testing_support {

[[noreturn]] inline void endChild(int status) {
#if defined(VANTREL_COVERAGE)
    __gcov_dump();
#endif
    ::_exit(status);
}

}  // namespace testing_support
