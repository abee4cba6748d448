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
// StopComm's work, which OpenComm begins with under the same lock.
void CloseLink() {
  if (UsbMode == 1) {
    CloseUSB();
  } else if (SerialPortIsOpen()) {
    CloseSerialPort();
  }
  TheOs().ReleasePollClock();
  UsbMode = 0;
  CommFlags = 0;
}
}  // namespace

}  // namespace velnor

using namespace velnor;

extern "C" VELNOR_API void VELNOR_CALL StopComm(void) {
  const ExportCall call;
  CloseLink();
}

extern "C" VELNOR_API int VELNOR_CALL OpenComm(int port) {
  const ExportCall call;
  CloseLink();
  const bool opened = port < kFirstUsbPort ? OpenSerialPort(port) : OpenUSB();
  if (!opened) {
    UsbMode = 0;
    return VELNOR_ERR_ARGUMENT;
  }
  TheOs().HoldPollClock();
  CommFlags = kLinkOpen;
  return VELNOR_OK;
}
