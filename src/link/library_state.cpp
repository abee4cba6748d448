#include "link/library_state.h"

namespace velnor {

FrameBuffer FrameBuf;
uint32_t CommFlags;
uint32_t UsbMode;

}  // namespace velnor
