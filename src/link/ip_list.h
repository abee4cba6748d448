// IP route list: machine numbers served by a reader on the network.
#pragma once

#include <cstdint>

#include "link/library_state.h"

namespace velnor {

// The address text of the first route for `macNo`, or "" when there is none.
const char* FindMacIP(uint8_t macNo);
// Frees every route text; called when the module unloads.
void ReleaseIPList();

}  // namespace velnor
