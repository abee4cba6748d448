// sim_io.h - the simulator's single-threaded poll() loop: pollable objects,
// timed output and the endpoint base class (Linux only).
#ifndef VELNOR_SIM_SIM_IO_H
#define VELNOR_SIM_SIM_IO_H

#include <poll.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "reader_model.h"

namespace velnor {
namespace sim {

int64_t NowMs();  // monotonic clock
bool SetNonBlocking(int fd);
bool SetCloseOnExec(int fd);

class Pollable;

// The descriptors one loop round waits on, with their owners. The token lets
// an owner tell which of its objects an event is for, and ignore events for
// objects it has dropped meanwhile.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<std::pair<Pollable*, uint64_t>> owners;
  void Add(Pollable* owner, uint64_t token, int fd, short events);
};

class Pollable {
 public:
  virtual ~Pollable() = default;
  virtual void Collect(PollSet& set, int64_t now) = 0;
  virtual void OnEvent(uint64_t token, short revents, int64_t now) = 0;
  // Called after every round, for timers.
  virtual void OnTick(int64_t now) = 0;
  // Earliest time OnTick has work to do, -1 for none.
  virtual int64_t Deadline() const = 0;
};

// Runs one round: poll (at most maxWaitMs), dispatch events, tick everyone.
void RunRound(const std::vector<Pollable*>& items, int maxWaitMs);

// Output played back on its schedule, buffered while the peer does not take it.
class Outbox {
 public:
  // Replaces anything still pending.
  void Start(const std::vector<Piece>& pieces, int64_t now);
  void Clear();
  bool Idle() const { return queue_.empty() && buf_.size() == off_; }
  bool WantWrite() const { return buf_.size() > off_; }
  int64_t NextDue() const { return queue_.empty() ? -1 : queue_.front().due; }
  // Moves due pieces to the buffer and writes what the descriptor takes.
  // False on a write error (a full buffer is not one).
  bool Pump(int fd, int64_t now, bool isSocket);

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
  // The control command "output EP [clear]": what the host saw of the
  // reader's output. Only serial endpoints watch it.
  virtual std::string Output(const std::string& args, int64_t now) {
    (void)args;
    (void)now;
    return "err output is watched on serial endpoints only";
  }

 protected:
  ReaderModel reader_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_SIM_IO_H
