// USB link: one reader on USBXpress device 0, through the vendor library.
// Requests and replies are reshaped between the serial form the commands use
// and the shorter USB form.
#pragma once

#include "link/library_state.h"

namespace velnor {

// The vendor library loaded, and its functions looked up, by OpenComm
// before it takes the call lock (link/os.h); `library` is nullptr when it
// cannot be loaded.
struct VendorLibrary {
  DynamicLibrary library = nullptr;
  SiFunctions functions = {};
};
VendorLibrary LoadUsbLibrary();

// Opens device 0 through `vendor`: true when the link is open, and then it
// keeps the library until CloseUSB; on false the caller frees it.
bool OpenUSB(const VendorLibrary& vendor);
// Runs the device-open sequence again before an exchange: true when ready.
bool ReopenUSB();
// Sends the request in SendBuf and leaves the reply in RecvBuf in frame form.
// kUsbFailed, kNoReply, or the length of the frame-form reply.
int USBExchange(int length, int polls);
// Closes device 0 and gives back the vendor library, which the caller frees
// once it has given back the call lock.
DynamicLibrary CloseUSB();

}  // namespace velnor
