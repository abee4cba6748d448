// USB link: one reader on USBXpress device 0, through the vendor library.
// Requests and replies are reshaped between the serial form the commands use
// and the shorter USB form.
#pragma once

#include "link/library_state.h"

namespace velnor {

// Loads the vendor library and opens device 0: true when the link is open.
bool OpenUSB();
// Runs the device-open sequence again before an exchange: true when ready.
bool ReopenUSB();
// Sends the request in SendBuf and leaves the reply in RecvBuf in frame form.
// kUsbFailed, kNoReply, or the length of the frame-form reply.
int USBExchange(int length, int polls);
void CloseUSB();

}  // namespace velnor
