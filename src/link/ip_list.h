// IP route list: machine numbers served by a reader on the network.
#pragma once

#include <cstdint>

#include "link/library_state.h"

namespace velnor {

// The address text of the first route for `macNo`, or "" when there is none.
const char* FindMacIP(uint8_t macNo);
// Frees every route text.
void ReleaseIPList();
// ReleaseIPList when the module unloads, unless a call holds the call lock
// or waits for it.
void ReleaseIPListAtUnload();

}  // namespace velnor
