// relay.h - the tool placed between a host and a reader. A TCP relay listens
// on port 5010 of a loopback address and forwards each connection to the
// reader's port 5010; on Linux a serial relay gives the host a pseudo-terminal
// and forwards to the serial port. Every exchange carried is recorded with its
// times: the trace shows them, the monitor prints them live, and a failed call
// is explained from them. The relays run on a thread of their own, so a
// library call that blocks the tool's main thread still gets its answer.
#ifndef VELNOR_CLI_TRACE_RELAY_H
#define VELNOR_CLI_TRACE_RELAY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace/frame_words.h"

namespace velnor_cli {

// Readers listen on this TCP port; the library connects to no other.
constexpr int kReaderPort = 5010;
// The library's limit for connecting, and for a reply once the request is
// sent: about one second each (velnor.h, "Network").
constexpr int kNetworkLimitMs = 1000;

// Bytes of each direction an exchange keeps for the trace; the relay passes
// on everything (a reader that streams gets cut off by the relay's limit).
constexpr size_t kMaxRecorded = 64 * 1024;

// Keeps what fits of `n` more bytes in *kept; *total counts them all.
void Record(Bytes* kept, size_t* total, const uint8_t* data, size_t n);

enum class ConnectOutcome { kNotTried, kConnected, kRefused, kTimedOut, kUnreachable, kFailed };

// How the exchange ended, seen from the relay.
enum class Ending {
  kOpen,          // not yet
  kHostClosed,    // the host closed first (had its reply, or gave up)
  kReaderClosed,  // the reader closed its side
  kReaderReset,   // the reader (or the network) reset the connection
  kNoConnection,  // the reader could not be reached
  kQuiet,         // serial: the line fell quiet
  kLimit,         // cut off by the relay's own limit
};

struct Exchange {
  int id = 0;
  std::string link;                            // "tcp 127.0.0.2:5010", "serial /dev/ttyUSB0"
  std::string reader;                          // the reader's address or device
  bool probe = false;                          // the tool's own question, not the host's
  std::chrono::system_clock::time_point wall;  // when it began
  // Times in ms since it began; -1: did not happen.
  ConnectOutcome connect = ConnectOutcome::kNotTried;
  std::string connect_error;
  double connect_ms = -1;
  // The bytes each way: the first kMaxRecorded of them, and how many came.
  Bytes request;
  size_t request_total = 0;
  double request_ms = -1;  // first byte from the host
  Bytes reply;
  size_t reply_total = 0;
  double reply_first_ms = -1;
  double reply_last_ms = -1;
  double host_gone_ms = -1;  // the host closed its side
  Ending ending = Ending::kOpen;
  double ended_ms = -1;
};

class RelayService {
 public:
  RelayService();
  ~RelayService();
  RelayService(const RelayService&) = delete;
  RelayService& operator=(const RelayService&) = delete;

  // Listens on port 5010 of `listen` (an IPv4 address, or "auto": a free
  // address in 127.0.0.0/8) and relays each connection to port 5010 of
  // `reader`. *bound: the address it listens on.
  bool AddTcp(const std::string& listen, const std::string& reader, std::string* bound, std::string* error);

  // Linux: takes `device` as the library takes a serial port (exclusively,
  // 19200 baud, 8N1, raw) and gives the host a pseudo-terminal, *pty,
  // whose bytes go to the device and back.
  bool AddSerial(const std::string& device, std::string* pty, std::string* error);

  // The tool's own question to `address`: who answers on machine number 255?
  // Recorded as an exchange with `probe` set.
  void StartProbe(const std::string& address);

  // After the host has given up on a reply, how long the reader's connection
  // stays open to show a late one (not when the reply was whole).
  void set_late_reply_ms(int ms) { late_reply_ms_ = ms; }

  // Waits, at most `max_ms`, until every exchange begun so far is complete;
  // an open serial exchange is complete at once.
  void Settle(int max_ms);

  // Completed exchanges not taken yet, in the order they began.
  std::vector<Exchange> Take();

  // Called on the relays' thread for each completed exchange (the monitor).
  void OnComplete(std::function<void(const Exchange&)> callback);

  // Stops accepting and ends the thread; exchanges under way are cut off.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<int> late_reply_ms_{0};
};

}  // namespace velnor_cli

#endif  // VELNOR_CLI_TRACE_RELAY_H
