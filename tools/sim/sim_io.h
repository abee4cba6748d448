// sim_io.h - the simulator's single-threaded event loop: pollable objects,
// timed output and the endpoint base class. The OS part is in sim_platform.h.
#ifndef VELNOR_SIM_SIM_IO_H
#define VELNOR_SIM_SIM_IO_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "reader_model.h"
#include "sim_platform.h"

namespace velnor {
namespace sim {

class Pollable;

// The descriptors one loop round waits on, with their owners. The token lets
// an owner tell which of its objects an event is for, and ignore events for
// objects it has dropped meanwhile.
struct PollSet {
  std::vector<WaitItem> items;
  std::vector<std::pair<Pollable*, uint64_t>> owners;
  void Add(Pollable* owner, uint64_t token, Descriptor d, short want);
};

class Pollable {
 public:
  virtual ~Pollable() = default;
  virtual void Collect(PollSet& set, int64_t now) = 0;
  // `got` holds the kReadable, kWritable and kBroken flags.
  virtual void OnEvent(uint64_t token, short got, int64_t now) = 0;
  // Called after every round, for timers.
  virtual void OnTick(int64_t now) = 0;
  // Earliest time OnTick has work to do, -1 for none.
  virtual int64_t Deadline() const = 0;
};

// Runs one round: wait (at most maxWaitMs), dispatch events, tick everyone.
void RunRound(const std::vector<Pollable*>& items, int maxWaitMs);

// Writes what the peer takes now: the count written, kWouldBlock or kFailed.
using WriteSomeFn = std::function<long(const uint8_t* data, size_t len)>;

// Output played back on its schedule, buffered while the peer does not take it.
class Outbox {
 public:
  // Replaces anything still pending.
  void Start(const std::vector<Piece>& pieces, int64_t now);
  void Clear();
  bool Idle() const { return queue_.empty() && buf_.size() == off_; }
  bool WantWrite() const { return buf_.size() > off_; }
  int64_t NextDue() const { return queue_.empty() ? -1 : queue_.front().due; }
  // Moves due pieces to the buffer and writes what the peer takes. False
  // when writing failed (a full buffer is no failure).
  bool Pump(int64_t now, const WriteSomeFn& write);

 private:
  struct Timed {
    int64_t due;
    Bytes bytes;
  };
  std::deque<Timed> queue_;
  Bytes buf_;
  size_t off_ = 0;
};

// One simulated reader behind one transport.
class Endpoint : public Pollable {
 public:
  ReaderModel& reader() { return reader_; }
  // The name the control protocol uses (com3, 127.0.0.77:5010).
  virtual std::string Name() const = 0;
  virtual bool Matches(const std::string& name) const = 0;
  // One line for the banner.
  virtual std::string Describe() const = 0;
  // Environment variables that tell a host program where the reader is
  // (VELNOR_COM3=/dev/pts/4), for the banner and the command run with --exec.
  virtual std::vector<std::pair<std::string, std::string>> Exports() const { return {}; }
  // The control command "output EP [clear]": what the host saw of the
  // reader's output. Only serial endpoints watch it.
  virtual std::string Output(const std::string& args) {
    (void)args;
    return "err output is watched on serial endpoints only";
  }

 protected:
  ReaderModel reader_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SIM_IO_H
