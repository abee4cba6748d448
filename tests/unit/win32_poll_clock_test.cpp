// The Windows poll clock: a high-resolution waitable timer where Windows
// grants one, Sleep where it refuses the flag.
#include "link/win32_poll_clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace velnor::testing {
namespace {

DWORD requestedFlags = 0;
int sleeps = 0;
DWORD sleptMs = 0;

// Grants the timer: a real (ordinary) waitable timer, so the wait works.
HANDLE WINAPI GrantTimer(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD) {
  requestedFlags = flags;
  return CreateWaitableTimerW(nullptr, FALSE, nullptr);
}

// An older Windows: the high-resolution flag is an invalid parameter.
HANDLE WINAPI RefuseTimer(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD flags, DWORD) {
  requestedFlags = flags;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// A timer that never fires: the wait runs out, as a lost one's would.
DWORD longestWaitMs = 0;
DWORD WINAPI NeverFires(HANDLE, DWORD ms) {
  longestWaitMs = ms;
  return WAIT_TIMEOUT;
}

VOID WINAPI CountSleep(DWORD ms) {
  ++sleeps;
  sleptMs += ms;
}

class PollClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requestedFlags = 0;
    sleeps = 0;
    sleptMs = 0;
    longestWaitMs = 0;
  }
};

TEST_F(PollClockTest, WaitsOnTheHighResolutionTimerWhenGranted) {
  PollClock clock(PollWaitCalls{GrantTimer, WaitForSingleObject, CountSleep});
  clock.Open();
  EXPECT_EQ(requestedFlags & 0x2u, 0x2u) << "asks for CREATE_WAITABLE_TIMER_HIGH_RESOLUTION";
  ASSERT_TRUE(clock.UsesTimer());
  const ULONGLONG start = GetTickCount64();
  clock.Wait(10);
  clock.Wait(10);
  EXPECT_EQ(sleeps, 0);
  EXPECT_LT(GetTickCount64() - start, 5000u) << "the timer fires";
  clock.Close();
  EXPECT_FALSE(clock.UsesTimer());
}

TEST_F(PollClockTest, FallsBackToSleepWhenTheFlagIsRefused) {
  PollClock clock(PollWaitCalls{RefuseTimer, WaitForSingleObject, CountSleep});
  clock.Open();
  EXPECT_FALSE(clock.UsesTimer());
  clock.Wait(10);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(sleptMs, 10u);
}

TEST_F(PollClockTest, SleepsWhileNoLinkHoldsTheTimer) {
  PollClock clock(PollWaitCalls{GrantTimer, WaitForSingleObject, CountSleep});
  clock.Wait(10);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(requestedFlags, 0u) << "no timer is made before a link opens";
}

TEST_F(PollClockTest, GivesUpATimerThatDoesNotFireAndSleepsUntilTheNextOpen) {
  PollClock clock(PollWaitCalls{GrantTimer, NeverFires, CountSleep});
  clock.Open();
  clock.Wait(10);
  EXPECT_EQ(longestWaitMs, 10u + PollClock::kTimerMarginMs) << "the wait has a bound";
  EXPECT_EQ(sleeps, 0) << "the timed-out wait was long enough already";
  EXPECT_FALSE(clock.UsesTimer());
  clock.Wait(10);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(sleptMs, 10u);
  clock.Close();
  clock.Open();
  EXPECT_TRUE(clock.UsesTimer());
}

// Two threads on one auto-reset timer: a firing releases only one of them.
// Each wait still ends, the other by its bound.
TEST_F(PollClockTest, TwoWaitersOnOneTimerBothGoOn) {
  PollClock clock(PollWaitCalls{GrantTimer, WaitForSingleObject, Sleep});
  clock.Open();
  auto poll = [&clock] {
    for (int i = 0; i < 50; ++i) clock.Wait(10);
  };
  std::thread other(poll);
  poll();
  other.join();
  clock.Close();
}

}  // namespace
}  // namespace velnor::testing
