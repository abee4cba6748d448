// serial_transport.cpp - a reader on a serial line (serial_line.h): request
// framing, timed replies and what the host saw of them, the same on every
// platform.
#include "serial_transport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "serial_line.h"
#include "stream_sender.h"
#include "timed_output.h"

namespace velnor {
namespace sim {

namespace {

// A partial request left alone this long is dropped, so bytes of an abandoned
// request cannot swallow the start of the next one.
constexpr auto kPartialTimeout = std::chrono::milliseconds(200);
constexpr auto kErrorBackoff = std::chrono::milliseconds(50);

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t NowMs() { return NowUs() / 1000; }

// How long the count of bytes waiting at the host stood unchanged and
// non-zero, from samples of that count. Each figure is an upper bound: the
// count may have changed right after the sample before its first sighting
// and right before the sample that saw it change, so a host that polls the
// count every 10 ms can have seen it settle only when the figure reaches 10.
class WaitingCountWatch {
 public:
  // A sample taken between `before` and `after` (microseconds).
  void Sample(int count, int64_t before, int64_t after) {
    if (count != count_) {
      if (count_ > 0) longest_ = std::max(longest_, after - std::max(since_, windowStart_));
      since_ = lastBefore_;
      count_ = count;
    }
    lastBefore_ = before;
  }
  // Counts stillness from `now` on only.
  void Clear(int64_t now) {
    windowStart_ = now;
    longest_ = 0;
  }
  // The longest still stretch since Clear, the ongoing one up to `after`
  // included, in microseconds.
  int64_t LongestStill(int64_t after) const {
    if (count_ <= 0) return longest_;
    return std::max(longest_, after - std::max(since_, windowStart_));
  }

 private:
  int count_ = 0;
  int64_t lastBefore_ = 0;  // start of the latest sample
  int64_t since_ = 0;       // the current count appeared after this
  int64_t windowStart_ = 0;
  int64_t longest_ = 0;
};

class SerialEndpoint : public Endpoint {
 public:
  SerialEndpoint(asio::io_context& io, std::string name, std::unique_ptr<tools::ReaderLine> line)
      : name_(std::move(name)),
        line_(std::move(line)),
        output_(io, [this](const Bytes& piece) { sender_.Send(piece.data(), piece.size()); }),
        sender_(*line_),
        partial_(io),
        backoff_(io) {
    sender_.set_on_written([this](const asio::error_code& error) {
      if (error) Stop();
      WatchWaitingCount();
    });
    Read();
  }

  std::string Name() const override { return name_; }
  bool Matches(const std::string& name) const override { return Upper(name) == Upper(name_); }
  std::string Describe() const override {
    const std::string device = line_->HostDevice();
    return "serial " + name_ + (device.empty() ? "" : " " + device) + " mac=" + std::to_string(reader_.state().mac);
  }
  std::vector<std::pair<std::string, std::string>> Exports() const override {
    const std::string device = line_->HostDevice();
    if (device.empty()) return {};
    return {{"VELNOR_" + Upper(name_), device}};
  }

  // "output EP [clear]": whether a reply is still being sent, and how long
  // the host's count of waiting bytes stood still (see WaitingCountWatch)
  // where this end can see that count.
  std::string Output(const std::string& args) override;

 private:
  void Read();
  // Ends what the reader was still sending.
  void Stop() {
    output_.Clear();
    sender_.Clear();
  }
  // Samples the count of bytes waiting at the host's end.
  void WatchWaitingCount();

  std::string name_;
  std::unique_ptr<tools::ReaderLine> line_;
  TimedOutput output_;
  tools::StreamSender<tools::ReaderLine> sender_;
  asio::steady_timer partial_;  // drops a partial request left alone
  asio::steady_timer backoff_;  // after a read error, to avoid spinning
  std::array<uint8_t, 4096> buffer_{};
  RequestFramer framer_;
  WaitingCountWatch watch_;
};

void SerialEndpoint::Read() {
  line_->async_read_some(asio::buffer(buffer_), [this](const asio::error_code& error, size_t n) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
      backoff_.expires_after(kErrorBackoff);
      backoff_.async_wait([this](const asio::error_code& aborted) {
        if (!aborted) Read();
      });
      return;
    }
    framer_.Feed(buffer_.data(), n);
    partial_.expires_after(kPartialTimeout);
    partial_.async_wait([this](const asio::error_code& aborted) {
      if (!aborted) framer_.Clear();
    });
    Bytes request;
    while (framer_.Next(&request)) {
      // A new request ends whatever the reader was still sending.
      Stop();
      output_.Start(reader_.Handle(request, NowMs()).Schedule());
    }
    WatchWaitingCount();
    Read();
  });
}

void SerialEndpoint::WatchWaitingCount() {
  const int64_t before = NowUs();
  const int count = line_->HostWaitingCount();
  if (count >= 0) watch_.Sample(count, before, NowUs());
}

std::string SerialEndpoint::Output(const std::string& args) {
  WatchWaitingCount();
  if (args == "clear") {
    watch_.Clear(NowUs());
    return "ok";
  }
  if (!args.empty()) return "err usage: output EP [clear]";
  const bool idle = !output_.Waiting() && sender_.Idle() && !line_->Sending();
  std::string reply = std::string("ok ") + (idle ? "idle" : "sending");
  if (line_->HostWaitingCount() < 0) return reply;
  // Whole milliseconds, rounded up, so the figure stays an upper bound.
  const int64_t stillMs = (watch_.LongestStill(NowUs()) + 999) / 1000;
  return reply + " still=" + std::to_string(stillMs);
}

}  // namespace

std::unique_ptr<Endpoint> OpenSerialEndpoint(asio::io_context& io, const std::string& name, std::string* error) {
  std::unique_ptr<tools::ReaderLine> line = tools::ReaderLine::Open(io, name, error);
  if (!line) return nullptr;
  return std::make_unique<SerialEndpoint>(io, name, std::move(line));
}

}  // namespace sim
}  // namespace velnor
