// The order of overlapping calls, on real threads: first come, first served,
// one at a time. Each thread is let go only once the one before it has drawn
// its ticket (the queue counts them), so the order they came in is known
// whatever the scheduling.
#include "link/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velnor::testing {
namespace {

// Sleeping and waking as the platforms do it, with the standard library's
// mutex and condition variable.
struct StdTurns {
  std::mutex mutex;
  std::condition_variable slots[kTurnSlots];

  void Lock() { mutex.lock(); }
  void Unlock() { mutex.unlock(); }
  void Sleep(uint32_t slot) {
    std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
    slots[slot].wait(lock);
    lock.release();
  }
  void Wake(uint32_t slot) { slots[slot].notify_all(); }
};

using Queue = CallQueue<StdTurns>;

// Waits until `count` calls run or wait.
void WaitForQueued(const Queue& queue, uint32_t count) {
  while (queue.Queued() != count) std::this_thread::yield();
}

TEST(CallQueue, ServesCallsInTheOrderTheyCame) {
  Queue queue;
  std::vector<std::string> order;  // written only by the call that runs
  queue.Enter();
  std::vector<std::thread> threads;
  for (const char* name : {"first", "second", "third", "fourth"}) {
    threads.emplace_back([&queue, &order, name] {
      queue.Enter();
      order.push_back(name);
      queue.Leave();
    });
    WaitForQueued(queue, static_cast<uint32_t>(threads.size() + 1));
  }
  // The thread that ran comes again at once, as a worker that calls in a
  // loop does: it goes after those that were waiting.
  queue.Leave();
  queue.Enter();
  order.push_back("again");
  queue.Leave();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth", "again"}));
  EXPECT_EQ(queue.Queued(), 0u);
}

TEST(CallQueue, TryEnterOnlyWhenNoCallRunsOrWaits) {
  Queue queue;
  ASSERT_TRUE(queue.TryEnter());
  EXPECT_FALSE(queue.TryEnter()) << "a call runs";
  std::atomic<bool> ran{false};
  std::thread waiting([&] {
    queue.Enter();
    ran = true;
    queue.Leave();
  });
  WaitForQueued(queue, 2);
  EXPECT_FALSE(queue.TryEnter()) << "a call runs and one waits";
  queue.Leave();
  while (!queue.TryEnter()) std::this_thread::yield();
  EXPECT_TRUE(ran) << "TryEnter went before a call that was waiting";
  waiting.join();
  EXPECT_EQ(queue.Queued(), 1u);
  queue.Leave();
  EXPECT_EQ(queue.Queued(), 0u);
}

// One at a time: a count that only the running call changes, without any
// lock of its own, comes out whole.
TEST(CallQueue, RunsOneCallAtATime) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 1000;
  Queue queue;
  long count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        queue.Enter();
        const long seen = count;
        std::this_thread::yield();
        count = seen + 1;
        queue.Leave();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(count, static_cast<long>(kThreads) * kCalls);
}

}  // namespace
}  // namespace velnor::testing
