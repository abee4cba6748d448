#include "link/exchange.h"

#include <cstring>

#include "link/export_call.h"
#include "link/ip_list.h"
#include "link/library_state.h"
#include "link/link_result.h"
#include "link/os.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "link/usb_link.h"
#include "velnor.h"

namespace velnor {

namespace {
constexpr int kReaderPort = 5010;
// Port numbers from here up open the USB reader instead of a serial port.
constexpr int kFirstUsbPort = 1000;
}  // namespace

int ExchangeFrame(int length, int polls) {
  // The route decides the link for every single request: a routed machine
  // number always goes over the network, whatever link is open.
  const char* route = FindMacIP(SendBuf[1]);
  std::memset(RecvBuf, 0, sizeof RecvBuf);
  if (route[0] != '\0') return TCPExchange(length, route, kReaderPort);
  if ((CommFlags & kLinkOpen) == 0) return kNoReply;
  if (UsbMode == 1) return USBExchange(length, polls);
  return SerialExchange(length, polls);
}

namespace {
// StopComm's work, which OpenComm begins with under the same lock. Returns
// the vendor library of a USB link it closed (nullptr for none).
DynamicLibrary CloseLink() {
  DynamicLibrary vendor = nullptr;
  if (UsbMode == 1) {
    vendor = CloseUSB();
  } else if (SerialPortIsOpen()) {
    CloseSerialPort();
  }
  TheOs().ReleasePollClock();
  UsbMode = 0;
  CommFlags = 0;
  return vendor;
}

// A vendor library to free once the call lock is given back (link/os.h):
// declared before the export's ExportCall, it outlives it.
class FreeAfterTheCall {
 public:
  explicit FreeAfterTheCall(DynamicLibrary library = nullptr) : library_(library) {}
  ~FreeAfterTheCall() {
    if (library_ != nullptr) TheOs().FreeVendorLibrary(library_);
  }
  FreeAfterTheCall(const FreeAfterTheCall&) = delete;
  FreeAfterTheCall& operator=(const FreeAfterTheCall&) = delete;
  void Set(DynamicLibrary library) { library_ = library; }

 private:
  DynamicLibrary library_;
};
}  // namespace

}  // namespace velnor

using namespace velnor;

extern "C" VELNOR_API void VELNOR_CALL StopComm(void) {
  FreeAfterTheCall closed;
  const ExportCall call;
  if (!call.Entered()) return;
  closed.Set(CloseLink());
}

extern "C" VELNOR_API int VELNOR_CALL OpenComm(int port) {
  const bool usb = port >= kFirstUsbPort;
  // Loaded before the call lock is taken (link/os.h). The device sees the
  // same calls in the same order: the link open before is closed first.
  const VendorLibrary vendor = usb ? LoadUsbLibrary() : VendorLibrary{};
  FreeAfterTheCall closed;
  FreeAfterTheCall unused(vendor.library);
  const ExportCall call;
  if (!call.Entered()) return VELNOR_ERR_ARGUMENT;
  closed.Set(CloseLink());
  const bool opened = usb ? OpenUSB(vendor) : OpenSerialPort(port);
  if (!opened) {
    UsbMode = 0;
    return VELNOR_ERR_ARGUMENT;
  }
  if (usb) unused.Set(nullptr);  // the link keeps it
  TheOs().HoldPollClock();
  CommFlags = kLinkOpen;
  return VELNOR_OK;
}
