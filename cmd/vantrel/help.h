// The help screens, generated from the option table.
#pragma once

#include <string>

namespace vantrel {

// For a help request without a topic, and before the fatal failure of a
// usage error.
std::string fullHelpScreen();

// Before the fatal failure of missing required options.
std::string shortHelpScreen();

// For the help topic "help" (or "h"): the help command word itself.
std::string helpTopicScreen();

}  // namespace vantrel
