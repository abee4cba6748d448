// timed_output.cpp - pieces handed on as their times come.
#include "timed_output.h"

namespace velnor {
namespace sim {

void TimedOutput::Start(const std::vector<Piece>& pieces) {
  Clear();
  Clock::time_point due = Clock::now();
  for (const Piece& p : pieces) {
    due += std::chrono::milliseconds(p.delayMs);
    queue_.push_back(Timed{due, p.bytes});
  }
  Play();
}

void TimedOutput::Clear() {
  queue_.clear();
  timer_.cancel();
}

void TimedOutput::Play() {
  while (!queue_.empty() && queue_.front().due <= Clock::now()) {
    const Bytes piece = std::move(queue_.front().bytes);
    queue_.pop_front();
    deliver_(piece);
  }
  if (queue_.empty()) return;
  timer_.expires_at(queue_.front().due);
  std::shared_ptr<void> owner = owner_.lock();
  timer_.async_wait([this, owner](const asio::error_code& error) {
    if (!error) Play();
  });
}

}  // namespace sim
}  // namespace velnor
