// The time bounds the library documents, as the end-to-end and reliability
// tests assert them: with a margin for a busy machine that still fails a
// library that takes twice as long. Upper bounds only; how fast the links are
// is measured by the benchmarks.
#pragma once

namespace velnor::bounds {

// Serial and USB: a budget of N polls, 10 ms apart, gives up after about
// N x 10 ms.
constexpr double kPollS = 0.010;
// Network: about one second at most each for connecting, sending and
// receiving.
constexpr double kNetworkWaitS = 1.0;
// Allowance over the documented figure; below 2, so twice the figure fails.
constexpr double kMargin = 1.6;
// What an exchange costs besides its polls (the request, the read, the
// vendor library's calls); small enough that twice 20 polls still fails.
constexpr double kExchangeS = 0.05;

// An exchange with a budget of `polls` polls, all of them spent.
inline double PollBudgetS(int polls) { return kMargin * polls * kPollS + kExchangeS; }
// An exchange in which `waits` network waits run to their limit.
inline double NetworkWaitsS(int waits) { return kMargin * waits * kNetworkWaitS; }

}  // namespace velnor::bounds
