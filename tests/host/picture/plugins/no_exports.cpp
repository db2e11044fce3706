// A library that exports none of the interface's names.
#include <cstdint>

namespace {
int32_t unused_state = 0;
}

extern "C" int32_t NotAnExport() { return unused_state; }  // hidden by the build
