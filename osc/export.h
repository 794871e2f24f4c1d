/// \file
/// VANTREL_OSC_API marks what the shared library exports. The library is
/// compiled with hidden visibility, so everything else stays inside it; for
/// the static library and for the programs that use either kind the mark is
/// empty or harmless.
#pragma once

#if defined(VANTREL_OSC_BUILDING_SHARED)
#define VANTREL_OSC_API __attribute__((visibility("default")))
#else
#define VANTREL_OSC_API
#endif
