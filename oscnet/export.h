/// \file
/// What the osc-net library exports when it is built as a shared library.
#pragma once

#if defined(VANTREL_OSC_NET_BUILDING_SHARED)
#define VANTREL_OSC_NET_API __attribute__((visibility("default")))
#else
#define VANTREL_OSC_NET_API
#endif
