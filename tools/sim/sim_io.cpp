// sim_io.cpp - poll loop and timed output.
#include "sim_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace velnor {
namespace sim {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD, 0);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void PollSet::Add(Pollable* owner, uint64_t token, int fd, short events) {
  pollfd p{};
  p.fd = fd;
  p.events = events;
  fds.push_back(p);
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
  int n = poll(set.fds.data(), set.fds.size(), wait);
  now = NowMs();
  if (n > 0) {
    for (size_t i = 0; i < set.fds.size(); ++i) {
      if (set.fds[i].revents) set.owners[i].first->OnEvent(set.owners[i].second, set.fds[i].revents, now);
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

bool Outbox::Pump(int fd, int64_t now, bool isSocket) {
  while (!queue_.empty() && queue_.front().due <= now) {
    if (off_ == buf_.size()) {
      buf_.clear();
      off_ = 0;
    }
    buf_.insert(buf_.end(), queue_.front().bytes.begin(), queue_.front().bytes.end());
    queue_.pop_front();
  }
  while (off_ < buf_.size()) {
    ssize_t n = isSocket ? send(fd, buf_.data() + off_, buf_.size() - off_, MSG_NOSIGNAL)
                         : write(fd, buf_.data() + off_, buf_.size() - off_);
    if (n > 0) {
      off_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace sim
}  // namespace velnor
