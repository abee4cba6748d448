// velnor_bench: how close each link of libvelnor comes to its floor.
//
// Every figure is a ratio of two medians taken in the same benchmark, with
// the samples of the two sides interleaved so that the noise of a shared
// machine hits both alike:
//   serial   ReadBlock against two real 10 ms sleeps (the earliest read the
//            poll rule allows);
//   network  ReadBlock over a routed machine number against a minimal socket
//            exchange with the same reader (connect, 4 bytes, reply, close);
//   usb      ReadBlock through the USB stand-in against the earliest poll
//            that can find a reply of the given latency;
//   runs     ReadManyBlock over 242 blocks against a loop of 242 ReadBlock;
//   cpu      processor time per exchange with a reader that answers late;
//   lock     what a call pays for the call lock on one thread, what calls
//            from several threads at once get done, and how long a single
//            call waits beside a worker that reads runs of blocks.
//   failed   serial calls that get no whole reply, and what the call after
//            one pays to wait for its late reply.
//
// Runs under velnor-sim (VELNOR_SIM_CONTROL, VELNOR_COM<n>) with a serial
// reader and a TCP reader; see scripts/bench.sh. Own flags, given before the
// benchmark library's:
//   --velnor_quick          one iteration of everything (the smoke test)
//   --velnor_tcp=ADDR       the TCP reader's address (default 127.0.0.30)
//   --velnor_serial=N       the serial port number (default 3)
//   --velnor_serial_mac=N   the serial reader's machine number (default 7)
//   --velnor_tcp_mac=N      the TCP reader's machine number (default 30)
//   --velnor_usb_latency=MS the USB reply latency (default 15)
// The exit status is non-zero when any exchange failed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "control_connection.h"
#include "usb_standin_client.h"
#include "velnor.h"

namespace {

struct Options {
  bool quick = false;
  std::string tcpAddress = "127.0.0.30";
  int serialPort = 3;
  int serialMac = 7;
  int tcpMac = 30;
  int usbLatencyMs = 15;
};

Options opt;
velnor::sim::ControlConnection sim;
bool anyFailure = false;

constexpr int kBlock = 10;
constexpr int kRunBlocks = 242;  // a run ends at block 242 at the latest
constexpr int kPollMs = 10;
constexpr int kSlowReaderMs = 300;
constexpr int kTcpPort = 5010;
constexpr int kUsbPort = 1000;

// ---- clocks ----------------------------------------------------------------

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The same sleep the library's polls make.
void SleepPoll() {
  timespec wait{0, kPollMs * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// Times one call in milliseconds.
template <typename Fn>
double Timed(Fn&& fn) {
  const double start = NowMs();
  fn();
  return NowMs() - start;
}

// ---- statistics --------------------------------------------------------------

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
}

double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// value_ms / floor_ms / ratio with their spread (10th, 90th and 99th
// percentiles, maximum), the target ratio and whether the median meets it.
void ReportRatio(benchmark::State& state, const std::vector<double>& value, const std::vector<double>& floor,
                 double target) {
  const double v = Median(value);
  const double f = Median(floor);
  state.counters["value_ms"] = v;
  state.counters["value_p10_ms"] = Quantile(value, 0.1);
  state.counters["value_p90_ms"] = Quantile(value, 0.9);
  state.counters["value_p99_ms"] = Quantile(value, 0.99);
  state.counters["value_max_ms"] = Quantile(value, 1.0);
  state.counters["floor_ms"] = f;
  state.counters["floor_p10_ms"] = Quantile(floor, 0.1);
  state.counters["floor_p90_ms"] = Quantile(floor, 0.9);
  state.counters["floor_p99_ms"] = Quantile(floor, 0.99);
  state.counters["floor_max_ms"] = Quantile(floor, 1.0);
  state.counters["ratio"] = f > 0 ? v / f : 0.0;
  state.counters["samples"] = static_cast<double>(value.size());
  if (target > 0) {
    state.counters["target"] = target;
    state.counters["met"] = f > 0 && v / f <= target ? 1 : 0;
  }
}

bool Fail(benchmark::State& state, const std::string& what) {
  anyFailure = true;
  state.SkipWithError(what.c_str());
  return false;
}

// ---- simulator and stand-in control -------------------------------------------

bool SimOk(benchmark::State& state, const std::string& line) {
  const std::string reply = sim.Command(line);
  if (reply.compare(0, 2, "ok") == 0) return true;
  return Fail(state, "simulator: " + line + ": " + reply);
}

bool UsbOk(benchmark::State& state, const std::string& line) {
  const std::string reply = velnor::support::StandIn(line);
  if (reply.compare(0, 2, "ok") == 0) return true;
  return Fail(state, "stand-in: " + line + ": " + reply);
}

std::string SerialName() { return "com" + std::to_string(opt.serialPort); }

// ---- links -----------------------------------------------------------------

bool OpenSerial(benchmark::State& state) {
  StopComm();
  if (!SimOk(state, "reset " + SerialName())) return false;
  if (OpenComm(opt.serialPort) != VELNOR_OK) return Fail(state, "OpenComm(serial) failed");
  return true;
}

bool OpenUsb(benchmark::State& state, int latencyMs) {
  StopComm();
  if (!UsbOk(state, "reset usb") || !UsbOk(state, "usb latency " + std::to_string(latencyMs))) return false;
  if (OpenComm(kUsbPort) != VELNOR_OK) return Fail(state, "OpenComm(USB) failed");
  return true;
}

// No serial or USB link: the route alone makes the library ready.
bool RouteTcp(benchmark::State& state) {
  StopComm();
  if (!SimOk(state, "reset " + opt.tcpAddress)) return false;
  InitIPList();
  if (AddIPList(opt.tcpMac, opt.tcpAddress.c_str()) != VELNOR_OK) return Fail(state, "AddIPList failed");
  return true;
}

bool ReadOne(int mac) {
  int status = 0;
  unsigned char data[4];
  return ReadBlock(mac, kBlock, &status, data) == VELNOR_OK;
}

// The least a TCP exchange can do: connect, send the request, receive until
// the reply frame is whole, close.
bool MinimalExchange(uint32_t address, uint8_t mac) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(kTcpPort);
  peer.sin_addr.s_addr = address;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
    const uint8_t request[4] = {0x10, mac, 'R', kBlock};
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
      uint8_t reply[280];
      int count = 0;
      while (count < 3 || count < 3 + reply[2]) {
        const ssize_t got = recv(fd, reply + count, sizeof reply - static_cast<size_t>(count), 0);
        if (got <= 0) break;
        count += static_cast<int>(got);
      }
      ok = count == 8 && reply[0] == 0x10 && reply[1] == mac;
    }
  }
  close(fd);
  return ok;
}

// The earliest moment a USB poll can find a reply that arrives `latencyMs`
// after the write: each poll sleeps 10 ms and then checks the queue.
double UsbFloorSample(int latencyMs) {
  const double start = NowMs();
  double elapsed = 0;
  do {
    SleepPoll();
    elapsed = NowMs() - start;
  } while (elapsed < latencyMs);
  return elapsed;
}

int64_t Iterations(int64_t full) { return opt.quick ? 1 : full; }

// ---- 1. serial -----------------------------------------------------------------

void BM_SerialReadBlock(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  std::vector<double> value, floor, sleep;
  bool floorFirst = true;
  for (auto _ : state) {
    double v = 0;
    bool ok = true;
    auto measureFloor = [&] {
      const double a = Timed(SleepPoll);
      const double b = Timed(SleepPoll);
      sleep.push_back(a);
      sleep.push_back(b);
      floor.push_back(a + b);
    };
    if (floorFirst) measureFloor();
    v = Timed([&] { ok = ReadOne(opt.serialMac); });
    if (!floorFirst) measureFloor();
    floorFirst = !floorFirst;
    if (!ok) {
      Fail(state, "serial ReadBlock failed");
      break;
    }
    value.push_back(v);
    state.SetIterationTime(v / 1e3);
  }
  StopComm();
  ReportRatio(state, value, floor, 1.10);
  state.counters["sleep10_ms"] = Median(sleep);
}

// ---- 2. network ------------------------------------------------------------------

void BM_NetworkReadBlock(benchmark::State& state) {
  if (!RouteTcp(state)) return;
  const uint32_t address = inet_addr(opt.tcpAddress.c_str());
  // One untimed exchange of each kind first: the first connection pays for
  // cold caches on both sides.
  ReadOne(opt.tcpMac);
  MinimalExchange(address, static_cast<uint8_t>(opt.tcpMac));
  std::vector<double> value, minimal;
  bool minimalFirst = true;
  for (auto _ : state) {
    bool ok = true, okMinimal = true;
    double v = 0, m = 0;
    if (minimalFirst) m = Timed([&] { okMinimal = MinimalExchange(address, static_cast<uint8_t>(opt.tcpMac)); });
    v = Timed([&] { ok = ReadOne(opt.tcpMac); });
    if (!minimalFirst) m = Timed([&] { okMinimal = MinimalExchange(address, static_cast<uint8_t>(opt.tcpMac)); });
    minimalFirst = !minimalFirst;
    if (!ok || !okMinimal) {
      Fail(state, !ok ? "network ReadBlock failed" : "minimal socket exchange failed");
      break;
    }
    value.push_back(v);
    minimal.push_back(m);
    state.SetIterationTime(v / 1e3);
  }
  InitIPList();
  ReportRatio(state, value, minimal, 1.30);
}

// ---- 3. USB --------------------------------------------------------------------------

void BM_UsbReadBlock(benchmark::State& state) {
  const int latency = static_cast<int>(state.range(0));
  if (!OpenUsb(state, latency)) return;
  std::vector<double> value, floor;
  bool floorFirst = true;
  for (auto _ : state) {
    bool ok = true;
    if (floorFirst) floor.push_back(UsbFloorSample(latency));
    const double v = Timed([&] { ok = ReadOne(1); });  // the USB link addresses device 0, not a number
    if (!floorFirst) floor.push_back(UsbFloorSample(latency));
    floorFirst = !floorFirst;
    if (!ok) {
      Fail(state, "USB ReadBlock failed");
      break;
    }
    value.push_back(v);
    state.SetIterationTime(v / 1e3);
  }
  StopComm();
  ReportRatio(state, value, floor, 1.10);
}

// ---- 4. runs of 242 blocks -------------------------------------------------------------

// Each iteration times one ReadManyBlock over blocks 0 to 241 and, in turns
// before or after it, a loop of 242 single ReadBlock calls over the same
// blocks: both are sums of 242 exchanges taken under the same conditions.
void RunBenchmark(benchmark::State& state, int mac) {
  std::vector<unsigned char> data(4 * kRunBlocks);
  std::vector<double> runs, loops;
  bool loopFirst = true;
  ReadOne(mac);  // untimed: the first exchange pays for cold caches
  auto singleLoop = [&]() {
    int status = 0;
    bool ok = true;
    const double t = Timed([&] {
      for (int block = 0; block < kRunBlocks && ok; ++block) {
        ok = ReadBlock(mac, block, &status, data.data() + 4 * block) == VELNOR_OK;
      }
    });
    if (ok) loops.push_back(t);
    return ok;
  };
  for (auto _ : state) {
    if (loopFirst && !singleLoop()) {
      Fail(state, "single ReadBlock failed");
      break;
    }
    int result = 0;
    const double r = Timed([&] { result = ReadManyBlock(mac, 0, kRunBlocks, data.data()); });
    if (result != VELNOR_OK) {
      Fail(state, "ReadManyBlock failed with " + std::to_string(result));
      break;
    }
    if (!loopFirst && !singleLoop()) {
      Fail(state, "single ReadBlock failed");
      break;
    }
    loopFirst = !loopFirst;
    runs.push_back(r);
    state.SetIterationTime(r / 1e3);
  }
  ReportRatio(state, runs, loops, 1.10);
  state.counters["single_ms"] = Median(loops) / kRunBlocks;
  state.counters["per_block_ms"] = Median(runs) / kRunBlocks;
}

void BM_SerialReadManyBlock(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  RunBenchmark(state, opt.serialMac);
  StopComm();
}

void BM_NetworkReadManyBlock(benchmark::State& state) {
  if (!RouteTcp(state)) return;
  RunBenchmark(state, opt.tcpMac);
  InitIPList();
}

void BM_UsbReadManyBlock(benchmark::State& state) {
  if (!OpenUsb(state, opt.usbLatencyMs)) return;
  RunBenchmark(state, 1);
  StopComm();
}

// ---- 5. processor time while waiting on a slow reader ------------------------------------

// CPU per exchange against wall time; the target is at most 1% of the wall
// time. With `polls` set, also the CPU time of that many bare 10 ms sleeps,
// the least a polling wait can cost.
void SlowReader(benchmark::State& state, int mac, bool polls) {
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    bool ok = true;
    const double c0 = CpuMs();
    const double w = Timed([&] { ok = ReadOne(mac); });
    const double c = CpuMs() - c0;
    if (!ok) {
      Fail(state, "ReadBlock from the slow reader failed");
      break;
    }
    wall.push_back(w);
    cpu.push_back(c);
    state.SetIterationTime(w / 1e3);
  }
  const double w = Median(wall);
  const double c = Median(cpu);
  state.counters["wall_ms"] = w;
  state.counters["cpu_ms"] = c;
  state.counters["cpu_max_ms"] = cpu.empty() ? 0.0 : *std::max_element(cpu.begin(), cpu.end());
  state.counters["cpu_pct"] = w > 0 ? 100.0 * c / w : 0.0;
  state.counters["samples"] = static_cast<double>(wall.size());
  state.counters["target_pct"] = 1.0;
  state.counters["met"] = w > 0 && 100.0 * c / w <= 1.0 ? 1 : 0;
  if (polls && !wall.empty()) {
    const int sleeps = static_cast<int>(w / kPollMs);
    const double c0 = CpuMs();
    for (int i = 0; i < sleeps; ++i) SleepPoll();
    state.counters["cpu_sleeps_ms"] = CpuMs() - c0;
    state.counters["sleeps"] = sleeps;
  }
}

void BM_SerialSlowReader(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  if (SimOk(state, "fault " + SerialName() + " delay " + std::to_string(kSlowReaderMs) + " count=all")) {
    SlowReader(state, opt.serialMac, true);
  }
  sim.Command("faults " + SerialName() + " clear");
  StopComm();
}

void BM_NetworkSlowReader(benchmark::State& state) {
  if (!RouteTcp(state)) return;
  if (SimOk(state, "fault " + opt.tcpAddress + " delay " + std::to_string(kSlowReaderMs) + " count=all")) {
    SlowReader(state, opt.tcpMac, false);
  }
  sim.Command("faults " + opt.tcpAddress + " clear");
  InitIPList();
}

void BM_UsbSlowReader(benchmark::State& state) {
  if (!OpenUsb(state, kSlowReaderMs)) return;
  SlowReader(state, 1, true);
  StopComm();
}

// ---- 7. the call lock -----------------------------------------------------------------

// What every call pays for the lock when no other thread holds it: InitIPList
// does nothing but take the lock, clear the route count and the route bit,
// and give the lock back. Timed in batches, since one call is far below the
// clock's resolution.
void BM_UncontendedCall(benchmark::State& state) {
  constexpr int kBatch = 10000;
  std::vector<double> perCallNs;
  for (auto _ : state) {
    const double ms = Timed([] {
      for (int i = 0; i < kBatch; ++i) InitIPList();
    });
    perCallNs.push_back(ms * 1e6 / kBatch);
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["call_ns"] = Median(perCallNs);
  state.counters["call_p90_ns"] = Quantile(perCallNs, 0.9);
}

// ---- 8. failed serial calls ---------------------------------------------------------------

constexpr int kReadBlockPolls = 40;

// Back-to-back ReadBlock calls against a silent serial reader: each waits out
// the late reply of the one before and then its own budget. The floor is that
// budget, as many real sleeps as it has polls, timed after the calls: time
// between the calls would count as waiting.
void BM_SerialSilentReader(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  if (!SimOk(state, "fault " + SerialName() + " silence count=all")) return;
  ReadOne(opt.serialMac);  // untimed: from here on every call follows a failed one
  std::vector<double> value, floor;
  for (auto _ : state) {
    const double v = Timed([] { ReadOne(opt.serialMac); });
    value.push_back(v);
    state.SetIterationTime(v / 1e3);
  }
  for (size_t i = 0; i < value.size(); ++i) {
    floor.push_back(Timed([] {
      for (int poll = 0; poll < kReadBlockPolls; ++poll) SleepPoll();
    }));
  }
  sim.Command("faults " + SerialName() + " clear");
  StopComm();
  ReportRatio(state, value, floor, 0);
}

// ReadManyBlock of one block against a silent serial reader: 11 attempts,
// each retry after waiting out the late reply of the attempt before. Each run
// starts on a freshly opened port, so nothing is owed from the run before.
void BM_SerialSilentRun(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  if (!SimOk(state, "fault " + SerialName() + " silence count=all")) return;
  std::vector<double> runs;
  for (auto _ : state) {
    if (OpenComm(opt.serialPort) != VELNOR_OK) {
      Fail(state, "OpenComm(serial) failed");
      break;
    }
    unsigned char data[4];
    int result = 0;
    const double r = Timed([&] { result = ReadManyBlock(opt.serialMac, kBlock, 1, data); });
    if (result != VELNOR_ERR_NO_REPLY) {
      Fail(state, "the silent run gave " + std::to_string(result));
      break;
    }
    runs.push_back(r);
    state.SetIterationTime(r / 1e3);
  }
  sim.Command("faults " + SerialName() + " clear");
  StopComm();
  state.counters["run_ms"] = Median(runs);
  state.counters["samples"] = static_cast<double>(runs.size());
}

// A ReadBlock whose reply comes 100 ms after its request's budget, then one
// answered at once: the second waits until the late reply has come and
// settled, then makes its own exchange. Against it, a ReadBlock that follows
// a success. A sample counts only when the first call did give up.
constexpr int kLateAfterBudgetMs = 100;

void BM_SerialAfterALateReply(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  std::vector<double> value, floor;
  int taken = 0;  // late replies that came within their budget after all
  for (auto _ : state) {
    if (!SimOk(state,
               "fault " + SerialName() + " late " + std::to_string(kReadBlockPolls * kPollMs + kLateAfterBudgetMs))) {
      break;
    }
    const bool lateTaken = ReadOne(opt.serialMac);
    bool ok = true;
    const double v = Timed([&] { ok = ReadOne(opt.serialMac); });
    const double f = Timed([&] { ok = ok && ReadOne(opt.serialMac); });
    if (!ok) {
      Fail(state, "ReadBlock after a late reply failed");
      break;
    }
    state.SetIterationTime(v / 1e3);
    if (lateTaken) {
      ++taken;
      continue;
    }
    value.push_back(v);
    floor.push_back(f);
  }
  StopComm();
  ReportRatio(state, value, floor, 0);
  state.counters["late_in_time"] = taken;
}

// ---- 9. calls from several threads --------------------------------------------------------

// Starts `threads` threads that each run `calls` times `call`, all at once,
// and gives the calls per second of them all, 0 when one failed.
template <typename Call>
double CallsPerSecond(int threads, int calls, Call call) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < calls && !failed; ++i) {
        if (!call()) failed = true;
      }
    });
  }
  while (ready < threads) std::this_thread::yield();
  const double start = NowMs();
  go = true;
  for (std::thread& worker : workers) worker.join();
  const double ms = NowMs() - start;
  return failed || ms <= 0 ? 0.0 : threads * calls * 1e3 / ms;
}

// What the order of the calls costs when threads contend: `threads` threads
// each calling at once, with `perThread` calls each, one sample per
// iteration; the figure is the median of the calls per second of them all.
// InitIPList does nothing but take the lock, so its figure is the cost of
// handing the lock from one thread to the next; a network ReadBlock on
// loopback is the cheapest exchange.
template <typename Call>
void Contended(benchmark::State& state, int perThread, Call call) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<double> rates;
  for (auto _ : state) {
    const double start = NowMs();
    const double rate = CallsPerSecond(threads, perThread, call);
    state.SetIterationTime((NowMs() - start) / 1e3);
    if (rate == 0) {
      Fail(state, "a call failed");
      break;
    }
    rates.push_back(rate);
  }
  state.counters["calls_per_s"] = Median(rates);
  state.counters["calls_per_s_p10"] = Quantile(rates, 0.1);
  state.counters["calls_per_s_p90"] = Quantile(rates, 0.9);
}

void BM_ContendedEmptyCalls(benchmark::State& state) {
  Contended(state, 2000, [] { return InitIPList() == VELNOR_OK; });
}

void BM_ContendedExchanges(benchmark::State& state) {
  if (!RouteTcp(state)) return;
  ReadOne(opt.tcpMac);  // untimed: the first exchange pays for cold caches
  Contended(state, 100, [] { return ReadOne(opt.tcpMac); });
  InitIPList();
}

// The same on the serial link, where an exchange takes two polls.
void BM_ContendedSerialExchanges(benchmark::State& state) {
  if (!OpenSerial(state)) return;
  Contended(state, 10, [] { return ReadOne(opt.serialMac); });
  StopComm();
}

// A UI thread's single SetLED beside a worker that reads runs of 8 blocks in
// a loop, both on the serial reader (about 0.17 s a run): how long the UI's
// call takes from its start to its end, and how many of the worker's runs
// ended meanwhile. A call that waits only for the run in progress takes at
// most one run and its own exchange, and sees at most one run end.
void BM_CallBesideRuns(benchmark::State& state) {
  constexpr int kWorkerBlocks = 8;
  constexpr int kPauseMs = 250;  // between the UI's calls, as from a timer
  if (!OpenSerial(state)) return;
  std::atomic<bool> working{true};
  std::atomic<int> runsDone{0};
  std::atomic<bool> runFailed{false};
  std::vector<double> runMs;  // the worker's own
  std::thread worker([&] {
    unsigned char data[4 * kWorkerBlocks];
    while (working) {
      int result = 0;
      runMs.push_back(Timed([&] { result = ReadManyBlock(opt.serialMac, 0, kWorkerBlocks, data); }));
      if (result != VELNOR_OK) runFailed = true;
      ++runsDone;
    }
  });
  std::vector<double> waits, runsWaited;
  int call = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    int result = 0;
    const int before = runsDone;
    const double w = Timed([&] { result = SetLED(opt.serialMac, call++ % 2); });
    runsWaited.push_back(runsDone - before);
    if (result != VELNOR_OK) {
      Fail(state, "SetLED failed with " + std::to_string(result));
      break;
    }
    waits.push_back(w);
    state.SetIterationTime(w / 1e3);
  }
  working = false;
  worker.join();
  StopComm();
  if (runFailed) Fail(state, "a run of the worker failed");
  state.counters["wait_ms"] = Median(waits);
  state.counters["wait_p90_ms"] = Quantile(waits, 0.9);
  state.counters["wait_max_ms"] = Quantile(waits, 1.0);
  state.counters["runs_waited_mean"] = runsWaited.empty() ? 0.0
                                                          : std::accumulate(runsWaited.begin(), runsWaited.end(), 0.0) /
                                                                static_cast<double>(runsWaited.size());
  state.counters["runs_waited_max"] = Quantile(runsWaited, 1.0);
  state.counters["run_ms"] = Median(runMs);
}

// ---- set-up ---------------------------------------------------------------------------

bool TakeFlag(const char* arg, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '\0') {
    *value = "";
    return true;
  }
  if (arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

// Removes our own flags from argv; false on a bad value.
bool ParseOwnFlags(int* argc, char** argv) {
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string v;
    if (TakeFlag(argv[i], "--velnor_quick", &v)) {
      opt.quick = true;
    } else if (TakeFlag(argv[i], "--velnor_tcp", &v)) {
      opt.tcpAddress = v;
    } else if (TakeFlag(argv[i], "--velnor_serial_mac", &v)) {
      opt.serialMac = std::atoi(v.c_str());
    } else if (TakeFlag(argv[i], "--velnor_serial", &v)) {
      opt.serialPort = std::atoi(v.c_str());
    } else if (TakeFlag(argv[i], "--velnor_tcp_mac", &v)) {
      opt.tcpMac = std::atoi(v.c_str());
    } else if (TakeFlag(argv[i], "--velnor_usb_latency", &v)) {
      opt.usbLatencyMs = std::atoi(v.c_str());
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  return inet_addr(opt.tcpAddress.c_str()) != INADDR_NONE && opt.serialPort > 0 && opt.serialMac > 0 &&
         opt.tcpMac > 0 && opt.serialMac != opt.tcpMac && opt.usbLatencyMs >= 0;
}

void Register() {
  using benchmark::RegisterBenchmark;
  auto configure = [](benchmark::internal::Benchmark* b, int64_t iterations) {
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Iterations(iterations));
  };
  configure(RegisterBenchmark("serial/ReadBlock", BM_SerialReadBlock), 200);
  configure(RegisterBenchmark("network/ReadBlock", BM_NetworkReadBlock), 2000);
  configure(RegisterBenchmark("usb/ReadBlock", BM_UsbReadBlock)->ArgName("latency_ms")->Arg(0)->Arg(opt.usbLatencyMs),
            150);
  configure(RegisterBenchmark("serial/ReadManyBlock242", BM_SerialReadManyBlock), 4);
  configure(RegisterBenchmark("network/ReadManyBlock242", BM_NetworkReadManyBlock), 40);
  configure(RegisterBenchmark("usb/ReadManyBlock242", BM_UsbReadManyBlock), 4);
  configure(RegisterBenchmark("serial/SlowReader", BM_SerialSlowReader), 8);
  configure(RegisterBenchmark("network/SlowReader", BM_NetworkSlowReader), 8);
  configure(RegisterBenchmark("usb/SlowReader", BM_UsbSlowReader), 8);
  configure(RegisterBenchmark("lock/UncontendedCall", BM_UncontendedCall), 200);
  configure(RegisterBenchmark("serial/SilentReader", BM_SerialSilentReader), 8);
  configure(RegisterBenchmark("serial/SilentRun", BM_SerialSilentRun), 2);
  configure(RegisterBenchmark("serial/AfterALateReply", BM_SerialAfterALateReply), 8);
  configure(RegisterBenchmark("lock/ContendedEmptyCalls", BM_ContendedEmptyCalls)->ArgName("threads")->Arg(2)->Arg(16),
            20);
  configure(
      RegisterBenchmark("lock/ContendedExchanges", BM_ContendedExchanges)->ArgName("threads")->Arg(1)->Arg(4)->Arg(16),
      20);
  configure(RegisterBenchmark("lock/ContendedSerialExchanges", BM_ContendedSerialExchanges)->ArgName("threads")->Arg(4),
            5);
  configure(RegisterBenchmark("lock/CallBesideRuns", BM_CallBesideRuns), 60);
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "velnor_bench: bad --velnor_* flag\n");
    return 2;
  }
  if (!velnor::sim::ControlConnection::FromEnvironment(sim)) {
    std::fprintf(stderr, "velnor_bench: no simulator (VELNOR_SIM_CONTROL); run under velnor-sim\n");
    return 2;
  }
  // The stand-in stays loaded from here on, so its one device (and its
  // script) lives across OpenComm and StopComm.
  velnor::support::StandIn("get usb state");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  Register();
  benchmark::AddCustomContext("usb_latency_ms", std::to_string(opt.usbLatencyMs));
  benchmark::AddCustomContext("tcp_reader", opt.tcpAddress);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  StopComm();
  return anyFailure ? 1 : 0;
}
