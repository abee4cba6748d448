// usb_device.h - one simulated USB reader: the vendor calls' behaviour, the
// reshaping between the USB frame form and the reader model's serial form,
// and the test script that distorts replies and call results.
//
// Not thread-safe; the exported functions serialise access.
#ifndef VELNOR_USB_STANDIN_USB_DEVICE_H
#define VELNOR_USB_STANDIN_USB_DEVICE_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "link/usb_vendor.h"
#include "reader_model.h"

namespace velnor {
namespace usbstandin {

using sim::Bytes;

class UsbDevice {
 public:
  UsbDevice();

  int GetNumDevices(uint32_t* count);
  int GetProductString(uint32_t device, void* text, uint32_t flags);
  int Open(uint32_t device, void** handle);
  int SetTimeouts(uint32_t readMs, uint32_t writeMs);
  int CheckRXQueue(void* handle, uint32_t* bytesWaiting, uint32_t* queueStatus);
  int Read(void* handle, void* into, uint32_t count, uint32_t* got, void* overlapped);
  int Write(void* handle, const void* from, uint32_t count, uint32_t* written, void* overlapped);
  int Close(void* handle);

  // One control line; the reply line starts with "ok" or "err".
  std::string Control(const std::string& line);

 private:
  // A scripted value that applies to the next `count` uses (sim::kCountAll:
  // until reset).
  struct Shot {
    uint32_t value = 0;
    int count = 0;
    bool Take(uint32_t* out);
  };

  // Logs the call, its name and then `arguments`, and when a status is
  // scripted for it, returns that status.
  bool Scripted(SiFunction fn, const std::string& arguments, int* status);
  bool IsOpen(void* handle) const { return handles_.count(handle) != 0; }
  void HandleRequest(const uint8_t* frame, uint32_t count);
  Bytes ReplyFromModel(const Bytes& serialRequest, uint32_t* delayMs, uint32_t* pieces);
  std::string DeviceCommand(const std::vector<std::string>& words);
  void ResetScript();

  sim::ReaderModel model_;

  std::set<void*> handles_;
  uintptr_t nextHandle_ = 1;
  uint32_t readTimeoutMs_ = 0;
  uint32_t writeTimeoutMs_ = 0;

  std::deque<uint8_t> queue_;                           // bytes SI_CheckRXQueue reports and SI_Read takes
  std::deque<Bytes> pending_;                           // reply pieces still to arrive, one per queue check
  std::chrono::steady_clock::time_point firstPieceAt_;  // when pending_ may start
  std::deque<std::string> log_;

  Shot status_[kSiFunctionCount];
  Shot silence_, zero_, pieces_, extra_, countByte_, overreport_;
  uint32_t latencyMs_ = 0;
  // A reader that never stops sending: bytes that join the queue at every
  // queue check, and the time every read takes.
  uint32_t streamBytes_ = 0;
  uint32_t streamReadMs_ = 0;
};

}  // namespace usbstandin
}  // namespace velnor

#endif  // VELNOR_USB_STANDIN_USB_DEVICE_H
