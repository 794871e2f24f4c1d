// The help screen of vantrel-dump.
#pragma once

#include <string_view>

namespace vantrel::dump {

// The whole screen: usage, every option, the exit statuses.
std::string_view helpScreen();

}  // namespace vantrel::dump
