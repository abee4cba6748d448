// exports.cpp - the module's C entry points. One device per loaded module;
// calls are serialised so a test thread may script the device while the
// library under test talks to it. No exception leaves the module.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "link/usb_vendor.h"
#include "usb_device.h"
#include "usb_standin.h"

// The vendor's functions as the library calls them: a declaration in
// usb_standin.h that differs from these does not compile.
extern "C" {
velnor::SiGetNumDevices SI_GetNumDevices;
velnor::SiGetProductString SI_GetProductString;
velnor::SiOpen SI_Open;
velnor::SiSetTimeouts SI_SetTimeouts;
velnor::SiCheckRXQueue SI_CheckRXQueue;
velnor::SiRead SI_Read;
velnor::SiWrite SI_Write;
velnor::SiClose SI_Close;
}
static_assert(USB_STANDIN_RX_EMPTY == velnor::kSiRxEmpty && USB_STANDIN_RX_READY == velnor::kSiRxReady,
              "usb_standin.h states the queue statuses of link/usb_vendor.h");

namespace {

using velnor::SiDword;
using velnor::SiHandle;
using velnor::usbstandin::UsbDevice;

std::mutex& DeviceLock() {
  static std::mutex lock;
  return lock;
}

UsbDevice& Device() {
  static UsbDevice device;
  return device;
}

template <typename Call>
int Guarded(Call call) {
  try {
    std::lock_guard<std::mutex> hold(DeviceLock());
    return call(Device());
  } catch (...) {
    return USB_STANDIN_INTERNAL;
  }
}

}  // namespace

extern "C" {

int SI_CALL SI_GetNumDevices(SiDword* count) {
  return Guarded([&](UsbDevice& d) { return d.GetNumDevices(count); });
}

int SI_CALL SI_GetProductString(SiDword device, void* text, SiDword flags) {
  return Guarded([&](UsbDevice& d) { return d.GetProductString(device, text, flags); });
}

int SI_CALL SI_Open(SiDword device, SiHandle* handle) {
  return Guarded([&](UsbDevice& d) { return d.Open(device, handle); });
}

int SI_CALL SI_SetTimeouts(SiDword readMs, SiDword writeMs) {
  return Guarded([&](UsbDevice& d) { return d.SetTimeouts(readMs, writeMs); });
}

int SI_CALL SI_CheckRXQueue(SiHandle handle, SiDword* bytesWaiting, SiDword* queueStatus) {
  return Guarded([&](UsbDevice& d) { return d.CheckRXQueue(handle, bytesWaiting, queueStatus); });
}

int SI_CALL SI_Read(SiHandle handle, void* into, SiDword count, SiDword* got, void* overlapped) {
  return Guarded([&](UsbDevice& d) { return d.Read(handle, into, count, got, overlapped); });
}

int SI_CALL SI_Write(SiHandle handle, void* from, SiDword count, SiDword* written, void* overlapped) {
  return Guarded([&](UsbDevice& d) { return d.Write(handle, from, count, written, overlapped); });
}

int SI_CALL SI_Close(SiHandle handle) {
  return Guarded([&](UsbDevice& d) { return d.Close(handle); });
}

int SI_CALL VelnorStandIn_Control(const char* line, char* reply, int replySize) {
  std::string out;
  try {
    std::lock_guard<std::mutex> hold(DeviceLock());
    out = line != nullptr ? Device().Control(line) : "err no command";
  } catch (...) {
    out = "err internal failure";
  }
  if (reply != nullptr && replySize > 0) {
    const size_t n = std::min(out.size(), static_cast<size_t>(replySize - 1));
    std::memcpy(reply, out.data(), n);
    reply[n] = '\0';
  }
  return out.compare(0, 2, "ok") == 0 ? 0 : 1;
}

}  // extern "C"
