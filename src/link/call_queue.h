// The order in which overlapping calls run: first come, first served. Each
// call draws the next ticket and runs when the ticket being served is its
// own, so it waits only for the calls that came before it. (A plain mutex
// lets the thread that just gave it back take it again at once: a worker
// that calls in a loop could keep another thread's single call waiting for
// many of its calls.)
//
// The counters need no setup: zero is a free queue. `Turns` is the
// platform's mutex and condition variables, one for each of kTurnSlots
// tickets in a row, so that a call that ends wakes the one thread whose turn
// it is rather than every waiting thread (which would all wake to find it
// not theirs), statically initialised:
//   void Lock(); void Unlock();
//   void Sleep(uint32_t slot);  // gives the mutex back while it sleeps
//   void Wake(uint32_t slot);   // wakes every thread asleep on the slot
// Its mutex is held only to sleep and to wake, never while a call runs; a
// thread whose ticket is served at once does not touch it.
#pragma once

#include <atomic>
#include <cstdint>

namespace velnor {

// More threads than this waiting at once share slots: a wake-up then also
// reaches a thread whose turn it is not yet, which sleeps again.
constexpr uint32_t kTurnSlots = 32;

template <typename Turns>
class CallQueue {
 public:
  // Waits for the calls that came before, then runs.
  void Enter() {
    const uint32_t ticket = next_.fetch_add(1);
    if (serving_.load() == ticket) return;
    turns_.Lock();
    while (serving_.load() != ticket) turns_.Sleep(ticket % kTurnSlots);
    turns_.Unlock();
  }

  // Enters only when no call runs or waits; never waits.
  bool TryEnter() {
    uint32_t free = serving_.load();
    return next_.compare_exchange_strong(free, free + 1);
  }

  // Ends the running call and lets the next one run.
  void Leave() {
    const uint32_t next = serving_.load() + 1;  // only the running call changes it
    serving_.store(next);
    // A thread that drew a ticket before this store and found it not yet
    // served is seen here (both sides are sequentially consistent), so it is
    // woken; one that draws it after finds it served.
    if (next_.load() == next) return;
    // The mutex taken and given back first: a thread that found the ticket
    // not yet served under it is asleep by then. It wakes without finding
    // the mutex held.
    turns_.Lock();
    turns_.Unlock();
    turns_.Wake(next % kTurnSlots);
  }

  // Calls that run or wait now.
  uint32_t Queued() const { return next_.load() - serving_.load(); }

  // A fresh queue, in a child process made by fork(): the calls of the
  // parent's other threads, which the child does not have, are forgotten.
  void Forget() {
    next_.store(0);
    serving_.store(0);
    turns_ = Turns();
  }

 private:
  std::atomic<uint32_t> next_{0};     // the ticket the next call draws
  std::atomic<uint32_t> serving_{0};  // the ticket that may run
  Turns turns_;
};

}  // namespace velnor
