// relay_impl.h - what the relays share inside RelayService: the event loop
// and its thread, and the record of exchanges. Only the relays' own files
// include it.
#ifndef VELNOR_CLI_TRACE_RELAY_IMPL_H
#define VELNOR_CLI_TRACE_RELAY_IMPL_H

#include <asio.hpp>
#include <atomic>
#include <future>

#include "stream_sender.h"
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

// Milliseconds from `start` to now.
double MsSince(std::chrono::steady_clock::time_point start);

#ifndef _WIN32
// serial_relay_posix.cpp
bool StartSerialRelay(RelayService::Impl& impl, const std::string& device, std::string* pty, std::string* error);
#endif

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TRACE_RELAY_IMPL_H
