// The receive buffer and a group's binding on POSIX (system.h).
#include "cmd/vantrel-dump/system.h"

namespace vantrel::dump {

int grantedReceiveBuffer(int reported) {
    return reported / 2;
}

bool bindsGroupAddress() {
    return true;
}

}  // namespace vantrel::dump
