// timed_output.h - a reader's reply played back on its schedule: each piece
// handed on when its time has come.
#ifndef VELNOR_SIM_TIMED_OUTPUT_H
#define VELNOR_SIM_TIMED_OUTPUT_H

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "reader_model.h"

namespace velnor {
namespace sim {

class TimedOutput {
 public:
  using Deliver = std::function<void(const Bytes& piece)>;
  TimedOutput(asio::io_context& io, Deliver deliver) : timer_(io), deliver_(std::move(deliver)) {}

  // The owner is kept alive while a piece waits for its time.
  void set_owner(std::shared_ptr<void> owner) { owner_ = std::move(owner); }
  // Replaces anything still waiting; pieces due at once are handed on now.
  void Start(const std::vector<Piece>& pieces);
  void Clear();
  // Whether pieces still wait for their time.
  bool Waiting() const { return !queue_.empty(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timed {
    Clock::time_point due;
    Bytes bytes;
  };
  // Hands on what is due and waits for the next piece.
  void Play();

  asio::steady_timer timer_;
  Deliver deliver_;
  std::weak_ptr<void> owner_;
  std::deque<Timed> queue_;
};

}  // namespace sim
}  // namespace velnor

#endif  // VELNOR_SIM_TIMED_OUTPUT_H
