// Serial lines on Windows: a simulated reader on an existing COM port, one end
// of a null-modem pair (com0com's, or under Wine two dosdevices links to a
// pty pair). Reads and writes are overlapped and never block; a COM port
// cannot be waited on beside sockets, so the port is looked at every few
// milliseconds while an operation waits.
#include <algorithm>

#include "link/line_settings_win32.h"
#include "serial_line.h"

namespace velnor::tools {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(5);

asio::error_code LastError() {
  const DWORD code = GetLastError();
  return code != 0 ? asio::error_code(static_cast<int>(code), asio::system_category())
                   : asio::error_code(asio::error::broken_pipe);
}

class ComLine : public ReaderLine {
 public:
  explicit ComLine(asio::io_context& io) : io_(io), readPoll_(io), writePoll_(io) {}
  ~ComLine() override {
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
    // not inherited by the programs the simulator starts.
    const std::string path = "\\\\.\\" + name;
    port_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr);
    if (port_ == INVALID_HANDLE_VALUE) {
      *error = "cannot open " + name + ": " + LastError().message() +
               " (give one end of a virtual null-modem pair, such as com0com makes; the host opens the other)";
      return false;
    }
    DCB line;
    ZeroMemory(&line, sizeof line);
    line.DCBlength = sizeof line;
    if (!GetCommState(port_, &line)) {
      *error = name + " is not a serial port: " + LastError().message();
      return false;
    }
    SetReaderLine(&line);
    // No hardware flow control or parity check either: every byte goes out
    // as the reader sends it.
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    // Reads return at once with what is waiting; writes have no time limit.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    if (!SetCommState(port_, &line) || !SetCommTimeouts(port_, &timeouts)) {
      *error = "cannot set up " + name + ": " + LastError().message();
      return false;
    }
    // A new reader has heard nothing of what an earlier one left in the port.
    PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    // One event each, so a read's completion is never taken for the write's.
    readOv_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeOv_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readOv_.hEvent == nullptr || writeOv_.hEvent == nullptr) {
      *error = "CreateEvent: " + LastError().message();
      return false;
    }
    return true;
  }

  std::string HostDevice() const override { return ""; }
  bool is_open() const override { return port_ != INVALID_HANDLE_VALUE; }

  void async_read_some(asio::mutable_buffer into, Handler done) override {
    Retry(
        readPoll_, [this, into](asio::error_code* error) { return ReadWaiting(into, error); }, std::move(done));
  }

  void async_write_some(asio::const_buffer data, Handler done) override {
    Retry(
        writePoll_, [this, data](asio::error_code* error) { return StartWrite(data, error); }, std::move(done));
  }

  bool Sending() override { return writing_ && !HasOverlappedIoCompleted(&writeOv_); }

  // The count waits at the other end of the pair, out of sight.
  int HostWaitingCount() override { return -1; }

 private:
  // Runs `attempt` now and then once a poll period until it moves bytes or
  // fails, and then `done`.
  void Retry(asio::steady_timer& poll, std::function<size_t(asio::error_code*)> attempt, Handler done) {
    asio::error_code error;
    const size_t moved = attempt(&error);
    if (moved > 0 || error) {
      asio::post(io_, [done = std::move(done), error, moved] { done(error, moved); });
      return;
    }
    poll.expires_after(kPollPeriod);
    poll.async_wait(
        [this, &poll, attempt = std::move(attempt), done = std::move(done)](const asio::error_code& aborted) mutable {
          if (!aborted) Retry(poll, std::move(attempt), std::move(done));
        });
  }

  // Reads what is waiting, at most the buffer's size: the count, 0 when
  // nothing is.
  size_t ReadWaiting(asio::mutable_buffer into, asio::error_code* error) {
    DWORD errors = 0;
    COMSTAT status;
    ZeroMemory(&status, sizeof status);
    if (!ClearCommError(port_, &errors, &status)) {
      *error = LastError();
      return 0;
    }
    if (status.cbInQue == 0) return 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(status.cbInQue, into.size()));
    // The bytes are queued, so the read completes at once, though it may
    // still report itself pending (Wine does); its count comes from the
    // overlapped record either way.
    DWORD got = 0;
    if ((!ReadFile(port_, into.data(), want, nullptr, &readOv_) && GetLastError() != ERROR_IO_PENDING) ||
        !GetOverlappedResult(port_, &readOv_, &got, TRUE)) {
      *error = LastError();
      return 0;
    }
    return got;
  }

  // Hands over what the port takes now: the count, 0 while the write before
  // is still under way.
  size_t StartWrite(asio::const_buffer data, asio::error_code* error) {
    switch (Progress()) {
      case WriteState::kPending:
        return 0;
      case WriteState::kFailed:
        *error = LastError();
        return 0;
      case WriteState::kDone:
        break;
    }
    // Like a pty's buffer, the port takes a bounded amount at a time.
    const size_t n = std::min(data.size(), sizeof buf_);
    std::copy_n(static_cast<const uint8_t*>(data.data()), n, buf_);
    if (!Write(0, n)) {
      *error = LastError();
      return 0;
    }
    return n;
  }

  enum class WriteState { kDone, kPending, kFailed };

  bool Write(size_t from, size_t to) {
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
      if (done > 0 && from_ + done < to_ && !Write(from_ + done, to_)) return WriteState::kFailed;
    }
    return WriteState::kDone;
  }

  asio::io_context& io_;
  asio::steady_timer readPoll_;
  asio::steady_timer writePoll_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  OVERLAPPED readOv_ = {};
  OVERLAPPED writeOv_ = {};
  uint8_t buf_[4096];  // the write in flight: buf_[from_, to_)
  size_t from_ = 0;
  size_t to_ = 0;
  bool writing_ = false;
};

}  // namespace

std::unique_ptr<ReaderLine> ReaderLine::Open(asio::io_context& io, const std::string& name, std::string* error) {
  auto line = std::make_unique<ComLine>(io);
  if (!line->Open(name, error)) return nullptr;
  return line;
}

}  // namespace velnor::tools
