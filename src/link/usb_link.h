// USB link: one reader on USBXpress device 0, through the vendor library.
// Requests and replies are reshaped between the serial form the commands use
// and the shorter USB form.
#pragma once

#include <cstdint>

#include "link/os.h"
#include "link/usb_vendor.h"

namespace velnor {

struct UsbLinkState {
  DynamicLibrary UsbLib;  // the loaded vendor library while UsbMode is 1
  SiHandle UsbHandle;     // device 0
  int UsbStatus;          // status of the latest vendor call
  SiDword UsbDevCount;    // written by SI_GetNumDevices, never examined
};
extern UsbLinkState UsbLink;

// Loads the vendor library and opens device 0: 0 on success, 1 otherwise.
int OpenUSB();
// Runs the device-open sequence again before an exchange: 0 ready, 1 failed.
int ReopenUSB();
// 1 on failure, 2 when no reply came, else the length of the serial-form
// reply now in RecvBuf.
int USBExchange(int length, int polls);
void CloseUSB();

}  // namespace velnor
