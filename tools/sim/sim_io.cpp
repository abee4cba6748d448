// sim_io.cpp - event loop and timed output.
#include "sim_io.h"

#include <algorithm>

namespace velnor {
namespace sim {

void PollSet::Add(Pollable* owner, uint64_t token, Descriptor d, short want) {
  items.push_back(WaitItem{d, want, 0});
  owners.emplace_back(owner, token);
}

void RunRound(const std::vector<Pollable*>& items, int maxWaitMs) {
  int64_t now = NowMs();
  PollSet set;
  int64_t deadline = -1;
  for (Pollable* item : items) {
    item->Collect(set, now);
    int64_t d = item->Deadline();
    if (d >= 0 && (deadline < 0 || d < deadline)) deadline = d;
  }
  int wait = maxWaitMs;
  if (deadline >= 0) wait = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wait, deadline - now)));
  int n = WaitForAny(set.items, wait);
  now = NowMs();
  if (n > 0) {
    for (size_t i = 0; i < set.items.size(); ++i) {
      if (set.items[i].got) set.owners[i].first->OnEvent(set.owners[i].second, set.items[i].got, now);
    }
  }
  for (Pollable* item : items) item->OnTick(now);
}

void Outbox::Start(const std::vector<Piece>& pieces, int64_t now) {
  Clear();
  int64_t due = now;
  for (const Piece& p : pieces) {
    due += p.delayMs;
    queue_.push_back(Timed{due, p.bytes});
  }
}

void Outbox::Clear() {
  queue_.clear();
  buf_.clear();
  off_ = 0;
}

bool Outbox::Pump(int64_t now, const WriteSomeFn& write) {
  while (!queue_.empty() && queue_.front().due <= now) {
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    buf_.insert(buf_.end(), queue_.front().bytes.begin(), queue_.front().bytes.end());
    queue_.pop_front();
  }
  while (off_ < buf_.size()) {
    long n = write(buf_.data() + off_, buf_.size() - off_);
    if (n == kWouldBlock) return true;
    if (n <= 0) return false;
    off_ += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace sim
}  // namespace velnor
