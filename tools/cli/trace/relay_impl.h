// relay_impl.h - what the relays share inside RelayService: the event loop
// and its thread, and the record of exchanges. Only the relays' own files
// include it.
#ifndef VELNOR_CLI_TRACE_RELAY_IMPL_H
#define VELNOR_CLI_TRACE_RELAY_IMPL_H

#include <asio.hpp>
#include <atomic>
#include <future>

#include "trace/relay.h"

namespace velnor_cli {

struct RelayService::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  int next_id = 1;
  int open = 0;  // exchanges begun and not complete
  std::vector<Exchange> done;
  std::function<void(const Exchange&)> on_complete;

  // Relays kept alive, and what Settle asks of each (serial: end the open
  // exchange). Touched on the event loop's thread only.
  std::vector<std::shared_ptr<void>> relays;
  std::vector<std::function<void()>> settle_hooks;

  // A new exchange: its id and start time.
  int Begin();
  // The exchange is complete: kept for Take, reported to OnComplete.
  void Complete(const Exchange& exchange);

  // Runs `task` on the event loop's thread and waits for its result.
  template <typename Task>
  auto OnLoop(Task task) -> decltype(task()) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    asio::post(io, [&packaged] { packaged(); });
    return result.get();
  }
};

// Bytes to one socket or descriptor, written in order, one write at a time.
// The owner is kept alive while a write is under way.
template <typename Stream>
class Sender {
 public:
  explicit Sender(Stream& stream) : stream_(stream) {}
  void set_owner(std::shared_ptr<void> owner) { owner_ = std::move(owner); }
  void Send(const uint8_t* data, size_t size) {
    queue_.insert(queue_.end(), data, data + size);
    if (!busy_) Next();
  }

 private:
  void Next() {
    if (queue_.empty() || !stream_.is_open()) {
      busy_ = false;
      return;
    }
    busy_ = true;
    writing_.swap(queue_);
    queue_.clear();
    std::shared_ptr<void> owner = owner_.lock();
    asio::async_write(stream_, asio::buffer(writing_), [this, owner](const asio::error_code& error, size_t) {
      busy_ = false;
      if (!error) Next();
    });
  }

  Stream& stream_;
  std::weak_ptr<void> owner_;
  Bytes queue_;
  Bytes writing_;
  bool busy_ = false;
};

// Milliseconds from `start` to now.
double MsSince(std::chrono::steady_clock::time_point start);

#ifndef _WIN32
// serial_relay_posix.cpp
bool StartSerialRelay(RelayService::Impl& impl, const std::string& device, std::string* pty, std::string* error);
#endif

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TRACE_RELAY_IMPL_H
