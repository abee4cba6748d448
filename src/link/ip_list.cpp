#include "link/ip_list.h"

#include <cstdlib>
#include <cstring>

#include "link/export_call.h"
#include "link/library_state.h"
#include "link/os.h"
#include "velnor.h"

namespace velnor {

RouteList IPList;

const char* FindMacIP(uint8_t macNo) {
  for (uint32_t i = 0; i < IPList.IPCount; ++i) {
    if (IPList.IPMacNo[i] == macNo) return IPList.IPText[i];
  }
  return "";
}

namespace {
void ReleaseText(int slot) {
  std::free(IPList.IPText[slot]);
  IPList.IPText[slot] = nullptr;
}
}  // namespace

void ReleaseIPList() {
  for (int i = 0; i < kMaxRoutes; ++i) ReleaseText(i);
  IPList.IPCount = 0;
}

void ReleaseIPListAtUnload() {
  // Another thread may still be inside a call when the process ends (exit
  // unloads the library while the host's threads run on): its route texts
  // are left to the end of the process rather than freed under it.
  Os& os = TheOs();
  if (!os.TryLockCalls()) return;
  ReleaseIPList();
  os.UnlockCalls();
}

}  // namespace velnor

using namespace velnor;

// The route list is the library's memory alone: the two route exports do
// their work also when the call lock is not entered (link/export_call.h).
extern "C" VELNOR_API int VELNOR_CALL InitIPList(void) {
  const ExportCall call;
  // The cleared texts stay allocated until their slot is reused or the
  // library unloads.
  IPList.IPCount = 0;
  CommFlags &= kLinkOpen;
  return VELNOR_OK;
}

extern "C" VELNOR_API int VELNOR_CALL AddIPList(int macNo, const char* address) {
  const ExportCall call;
  if (macNo == 0) return VELNOR_ERR_ARGUMENT;
  if (IPList.IPCount >= kMaxRoutes) return VELNOR_ERR_NO_REPLY;
  if (address == nullptr || address[0] == '\0') return VELNOR_ERR_BAD_REPLY;
  if (TheOs().ParseIPv4(address) == kNoAddress) return VELNOR_ERR_BAD_REPLY;

  const size_t size = std::strlen(address) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  // Out of memory: refuse like an unusable text rather than keep a route
  // without an address.
  if (copy == nullptr) return VELNOR_ERR_BAD_REPLY;
  std::memcpy(copy, address, size);

  CommFlags |= kRoutesAdded;
  const int slot = static_cast<int>(IPList.IPCount);
  ReleaseText(slot);
  IPList.IPMacNo[slot] = static_cast<uint32_t>(macNo) & 0xFFu;
  IPList.IPText[slot] = copy;
  ++IPList.IPCount;
  return VELNOR_OK;
}
