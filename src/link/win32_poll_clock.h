// The 10 ms waits between polls on Windows. Sleep rounds every wait up to
// the system timer's tick, 15.625 ms at the default resolution, so a link
// that polls waits on a high-resolution waitable timer where Windows offers
// one (Windows 10 1803 and later) and falls back to Sleep elsewhere.
#pragma once

#include <windows.h>

#include <atomic>

namespace velnor {

// The system calls the clock chooses between, replaceable in tests.
struct PollWaitCalls {
  HANDLE(WINAPI* createTimer)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);  // CreateWaitableTimerExW
  DWORD(WINAPI* waitFor)(HANDLE, DWORD);                                      // WaitForSingleObject
  VOID(WINAPI* sleep)(DWORD);                                                 // Sleep
};

class PollClock {
 public:
  explicit PollClock(const PollWaitCalls& calls);
  ~PollClock();

  // Makes the timer for an open link; a Windows that refuses the
  // high-resolution flag leaves the clock on Sleep.
  void Open();
  // Releases the timer when the link closes.
  void Close();
  // Waits `ms` milliseconds. A timer that has not fired within `ms` plus
  // kTimerMarginMs (lost, taken by another waiter, upset by a clock change)
  // ends that wait and is given up: the clock sleeps until the next Open.
  void Wait(int ms);
  static constexpr int kTimerMarginMs = 100;
  bool UsesTimer() const { return timer_ != nullptr && !timerGivenUp_; }

 private:
  PollWaitCalls calls_;
  HANDLE timer_ = nullptr;
  // Set by a wait that failed; the handle stays until Close, since another
  // waiter may still hold it.
  std::atomic<bool> timerGivenUp_{false};
};

}  // namespace velnor
