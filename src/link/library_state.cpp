#include "link/library_state.h"

#include <cstring>

#include "link/ip_list.h"
#include "velnor.h"

namespace velnor {

FrameBuffer FrameBuf;
uint32_t CommFlags;
uint32_t UsbMode;

void ResetLibraryForTesting() {
  StopComm();
  ReleaseIPList();
  CommFlags = 0;
  UsbMode = 0;
  CommHandle = nullptr;
  LateReply = LateSerialReply{};
  UsbLink = UsbLinkState{};
  CtrlByte = 0;
  std::memset(&FrameBuf, 0, sizeof FrameBuf);
}

}  // namespace velnor
