// The receive buffer and a group's binding under Winsock (system.h).
#include "cmd/vantrel-dump/system.h"

namespace vantrel::dump {

int grantedReceiveBuffer(int reported) {
    return reported;
}

bool bindsGroupAddress() {
    return false;
}

}  // namespace vantrel::dump
