// exports.cpp - the module's C entry points. One device per loaded module;
// calls are serialised so a test thread may script the device while the
// library under test talks to it. No exception leaves the module.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "usb_device.h"
#include "usb_standin.h"

namespace {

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

int USB_STANDIN_CALL SI_GetNumDevices(StandInDword* count) {
  return Guarded([&](UsbDevice& d) { return d.GetNumDevices(count); });
}

int USB_STANDIN_CALL SI_GetProductString(StandInDword device, void* text, StandInDword flags) {
  return Guarded([&](UsbDevice& d) { return d.GetProductString(device, text, flags); });
}

int USB_STANDIN_CALL SI_Open(StandInDword device, StandInHandle* handle) {
  return Guarded([&](UsbDevice& d) { return d.Open(device, handle); });
}

int USB_STANDIN_CALL SI_SetTimeouts(StandInDword readMs, StandInDword writeMs) {
  return Guarded([&](UsbDevice& d) { return d.SetTimeouts(readMs, writeMs); });
}

int USB_STANDIN_CALL SI_CheckRXQueue(StandInHandle handle, StandInDword* bytesWaiting, StandInDword* queueStatus) {
  return Guarded([&](UsbDevice& d) { return d.CheckRXQueue(handle, bytesWaiting, queueStatus); });
}

int USB_STANDIN_CALL SI_Read(StandInHandle handle, void* into, StandInDword count, StandInDword* got,
                             void* overlapped) {
  return Guarded([&](UsbDevice& d) { return d.Read(handle, into, count, got, overlapped); });
}

int USB_STANDIN_CALL SI_Write(StandInHandle handle, void* from, StandInDword count, StandInDword* written,
                              void* overlapped) {
  return Guarded([&](UsbDevice& d) { return d.Write(handle, from, count, written, overlapped); });
}

int USB_STANDIN_CALL SI_Close(StandInHandle handle) {
  return Guarded([&](UsbDevice& d) { return d.Close(handle); });
}

int USB_STANDIN_CALL VelnorStandIn_Control(const char* line, char* reply, int replySize) {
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
