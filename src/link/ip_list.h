// IP route list: machine numbers served by a reader on the network.
#pragma once

#include <cstdint>

namespace velnor {

constexpr int kMaxRoutes = 128;

struct RouteList {
  uint32_t IPMacNo[kMaxRoutes];  // low 8 bits of the registered number
  uint32_t IPCount;              // live routes, 0 to 128
  char* IPText[kMaxRoutes];      // the list's own copies; nullptr is empty
};
extern RouteList IPList;

// The address text of the first route for `macNo`, or "" when there is none.
const char* FindMacIP(uint8_t macNo);
// Frees every route text; called when the module unloads.
void ReleaseIPList();

}  // namespace velnor
