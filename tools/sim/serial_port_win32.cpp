// serial_port_win32.cpp - a serial port on an existing COM port, one end of a
// null-modem pair (com0com's, or under Wine two dosdevices links to a pty
// pair); the host opens the other end. Reads and writes are overlapped, so
// the event loop never blocks on the port.
#include <windows.h>

#include <algorithm>

#include "serial_port.h"

namespace velnor {
namespace sim {

namespace {

class ComPort : public SerialPort {
 public:
  ~ComPort() override {
    if (port_ != INVALID_HANDLE_VALUE) {
      // The overlapped records must outlive any write still in flight.
      CancelIo(port_);
      if (writing_) {
        DWORD ignored = 0;
        GetOverlappedResult(port_, &writeOv_, &ignored, TRUE);
      }
      CloseHandle(port_);
    }
    if (readOv_.hEvent != nullptr) CloseHandle(readOv_.hEvent);
    if (writeOv_.hEvent != nullptr) CloseHandle(writeOv_.hEvent);
  }

  bool Open(const std::string& name, std::string* error) {
    // The device namespace form reaches COM10 and above too. The handle is
    // not inherited by a command run with --exec.
    const std::string path = "\\\\.\\" + name;
    port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
      *error = "cannot open " + name + ": " + LastErrorText() +
               " (give one end of a virtual null-modem pair, such as com0com makes; the host opens the other)";
      return false;
    }
    DCB line;
    ZeroMemory(&line, sizeof line);
    line.DCBlength = sizeof line;
    if (!GetCommState(port_, &line)) {
      *error = name + " is not a serial port: " + LastErrorText();
      return false;
    }
    line.BaudRate = CBR_19200;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    // No flow control: every byte goes out as the reader sends it.
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    // Requests are binary too: no byte replaced, stripped or stopping reads.
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    // Reads return at once with what is waiting; writes have no time limit.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    if (!SetCommState(port_, &line) || !SetCommTimeouts(port_, &timeouts)) {
      *error = "cannot set up " + name + ": " + LastErrorText();
      return false;
    }
    // A new reader has heard nothing of what an earlier one left in the port.
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // One event each, so a read's completion is never taken for the write's.
    readOv_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeOv_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readOv_.hEvent == nullptr || writeOv_.hEvent == nullptr) {
      *error = "CreateEvent: " + LastErrorText();
      return false;
    }
    return true;
  }

  std::string HostDevice() const override { return ""; }
  Descriptor WaitDescriptor() const override { return kNoDescriptor; }

  long ReadSome(uint8_t* into, size_t len) override {
    DWORD errors = 0;
    COMSTAT status;
    ZeroMemory(&status, sizeof status);
    if (!ClearCommError(port_, &errors, &status)) return kFailed;
    if (status.cbInQue == 0) return kWouldBlock;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, len));
    // The bytes are queued, so the read completes at once, though it may
    // still report itself pending (Wine does); its count comes from the
    // overlapped record either way.
    if (!ReadFile(port_, into, want, nullptr, &readOv_) && GetLastError() != ERROR_IO_PENDING) return kFailed;
    DWORD got = 0;
    if (!GetOverlappedResult(port_, &readOv_, &got, TRUE)) return kFailed;
    return got > 0 ? static_cast<long>(got) : kWouldBlock;
  }

  long WriteSome(const uint8_t* data, size_t len) override {
    switch (Progress()) {
      case WriteState::kPending:
        return kWouldBlock;
      case WriteState::kFailed:
        return kFailed;
      case WriteState::kDone:
        break;
    }
    // Like a pty's buffer, the port takes a bounded amount at a time.
    const size_t n = std::min(len, sizeof buf_);
    std::copy(data, data + n, buf_);
    return StartWrite(0, n) ? static_cast<long>(n) : kFailed;
  }

  bool Sending() override { return writing_ && !HasOverlappedIoCompleted(&writeOv_); }

  // The count waits at the other end of the pair, out of sight.
  int HostWaitingCount() override { return -1; }

 private:
  enum class WriteState { kDone, kPending, kFailed };

  bool StartWrite(size_t from, size_t to) {
    from_ = from;
    to_ = to;
    writing_ = WriteFile(port_, buf_ + from, static_cast<DWORD>(to - from), nullptr, &writeOv_) ||
               GetLastError() == ERROR_IO_PENDING;
    return writing_;
  }

  // Where the write in flight stands; one that went out only in part is
  // continued with the rest.
  WriteState Progress() {
    while (writing_) {
      DWORD done = 0;
      if (!GetOverlappedResult(port_, &writeOv_, &done, FALSE)) {
        if (GetLastError() == ERROR_IO_INCOMPLETE) return WriteState::kPending;
        writing_ = false;
        return WriteState::kFailed;
      }
      writing_ = false;
      if (done > 0 && from_ + done < to_ && !StartWrite(from_ + done, to_)) return WriteState::kFailed;
    }
    return WriteState::kDone;
  }

  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED readOv_ = {};
  OVERLAPPED writeOv_ = {};
  uint8_t buf_[4096];  // the write in flight: buf_[from_, to_)
  size_t from_ = 0;
  size_t to_ = 0;
  bool writing_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, std::string* error) {
  auto port = std::make_unique<ComPort>();
  if (!port->Open(name, error)) return nullptr;
  return port;
}

}  // namespace sim
}  // namespace velnor
