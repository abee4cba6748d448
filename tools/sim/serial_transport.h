// serial_transport.h - a reader behind a pseudo-terminal (Linux only).
#ifndef VELNOR_SIM_SERIAL_TRANSPORT_H
#define VELNOR_SIM_SERIAL_TRANSPORT_H

#include <string>

#include "sim_io.h"

namespace velnor {
namespace sim {

// How long the count of bytes waiting at the host stood unchanged and
// non-zero, from samples of that count. Each figure is an upper bound: the
// count may have changed right after the sample before its first sighting
// and right before the sample that saw it change, so a host that polls the
// count every 10 ms can have seen it settle only when the figure reaches 10.
class WaitingCountWatch {
 public:
  // A sample taken between `before` and `after` (microseconds).
  void Sample(int count, int64_t before, int64_t after);
  // Counts stillness from `now` on only.
  void Clear(int64_t now);
  // The longest still period since Clear, the ongoing one up to `after`
  // included, in microseconds.
  int64_t LongestStill(int64_t after) const;

 private:
  int count_ = 0;
  int64_t lastBefore_ = 0;  // start of the latest sample
  int64_t since_ = 0;       // the current count appeared after this
  int64_t windowStart_ = 0;
  int64_t longest_ = 0;
};

// The host opens the pty slave as its serial port; the reader reads requests
// from the master and answers there.
class SerialEndpoint : public Endpoint {
 public:
  explicit SerialEndpoint(std::string name) : name_(std::move(name)) {}
  ~SerialEndpoint() override;

  bool Open(std::string* error);
  const std::string& slave_path() const { return slavePath_; }

  std::string Name() const override { return name_; }
  bool Matches(const std::string& name) const override;
  std::string Describe() const override;

  void Collect(PollSet& set, int64_t now) override;
  void OnEvent(uint64_t token, short revents, int64_t now) override;
  void OnTick(int64_t now) override;
  int64_t Deadline() const override;

  // "output EP [clear]": whether a reply is still being sent, and how long
  // the host's count of waiting bytes stood still (see WaitingCountWatch).
  std::string Output(const std::string& args, int64_t now) override;

 private:
  void ReadInput(int64_t now);
  // Samples the count of bytes waiting at the slave, as the host sees it.
  void WatchWaitingCount();

  std::string name_;
  std::string slavePath_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up
  RequestFramer framer_;
  Outbox out_;
  int64_t lastInput_ = 0;
  int64_t quietUntil_ = 0;  // back-off after a read error, to avoid spinning
  WaitingCountWatch watch_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SERIAL_TRANSPORT_H
