// The time bounds the library documents, as the end-to-end and reliability
// tests assert them: with a margin that still fails a library that takes
// twice as long. Upper bounds only; how fast the links are is measured by the
// benchmarks.
//
// A budget of polls is judged against what as many 10 ms sleeps cost this
// process at the time: on a busy machine every sleep overruns, the library's
// polls as much as the test's own, so the bound stretches with the machine's
// load and not with a slower library.
//
// In an emulated PC (scripts/test-win32-vm.sh) every system call costs many
// times what the sleeps that stand for the polls cost, so there the bounds
// are VELNOR_TEST_BOUND_SCALE times these and catch only a call that does not
// end; the same tests hold the library to the figures natively and under Wine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "environment.h"

namespace velnor::bounds {

// Serial and USB: a budget of N polls, 10 ms apart, gives up after about
// N x 10 ms.
constexpr int kPollMs = 10;
// Network: about one second at most each for connecting, sending and
// receiving. One wait is one system call, which a busy machine delays by
// little, so this bound is not scaled.
constexpr double kNetworkWaitS = 1.0;
// Allowance over the documented figure; below 2, so twice the figure fails.
constexpr double kMargin = 1.6;
// What an exchange costs besides its polls (the request, the read, the
// vendor library's calls); small enough that twice 20 polls still fails.
constexpr double kExchangeS = 0.05;

// The factor every bound is stretched by: VELNOR_TEST_BOUND_SCALE, 1 where it
// is unset, never less.
inline double BoundScale() {
  static const double scale = std::max(1.0, std::atof(support::Environment("VELNOR_TEST_BOUND_SCALE", "1").c_str()));
  return scale;
}

// Seconds since some fixed point.
inline double Seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Seconds that `polls` sleeps of 10 ms take in this process now.
inline double PollsCostS(int polls) {
  const double start = Seconds();
  for (int i = 0; i < polls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  return Seconds() - start;
}

// The bound of an exchange that spends a budget of polls costing `pollsCostS`.
inline double PollBudgetS(double pollsCostS) { return BoundScale() * (kMargin * pollsCostS + kExchangeS); }

// Whether an exchange that took `elapsedS` and spent a budget of `polls`
// polls kept the bound. `costBeforeS` is PollsCostS(polls) measured just
// before it; over the bound, the cost is measured again after it and the
// larger one counts, in case the machine got busier meanwhile.
inline ::testing::AssertionResult WithinPollBudget(double elapsedS, int polls, double costBeforeS) {
  double cost = costBeforeS;
  if (elapsedS >= PollBudgetS(cost)) cost = std::max(cost, PollsCostS(polls));
  if (elapsedS < PollBudgetS(cost)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "took " << elapsedS << " s for a budget of " << polls << " polls; bound "
                                       << PollBudgetS(cost) << " s (" << polls << " sleeps of " << kPollMs
                                       << " ms cost " << cost << " s here)";
}

// The bound of an exchange in which `waits` network waits run to their limit.
inline double NetworkWaitsS(int waits) { return BoundScale() * kMargin * waits * kNetworkWaitS; }

// Runs `exchange`, which may spend a whole budget of `polls` polls, expects
// it to keep the bound (naming `what`) and returns its result.
template <typename Exchange>
int ExpectWithinPollBudget(int polls, Exchange&& exchange, const std::string& what) {
  const double cost = PollsCostS(polls);
  const double start = Seconds();
  const int result = exchange();
  EXPECT_TRUE(WithinPollBudget(Seconds() - start, polls, cost)) << what;
  return result;
}

// Runs `exchange`, in which `waits` network waits may run to their limit,
// expects it to keep the bound (naming `what`) and returns its result.
template <typename Exchange>
int ExpectWithinNetworkWaits(int waits, Exchange&& exchange, const std::string& what) {
  const double start = Seconds();
  const int result = exchange();
  EXPECT_LT(Seconds() - start, NetworkWaitsS(waits)) << what;
  return result;
}

}  // namespace velnor::bounds
