// The 10 ms waits between polls on Windows. Sleep rounds every wait up to
// the system timer's tick, 15.625 ms at the default resolution, so a link
// that polls waits on a high-resolution waitable timer where Windows offers
// one (Windows 10 1803 and later) and falls back to Sleep elsewhere.
#pragma once

#include <windows.h>

namespace velnor {

// The two system calls the clock chooses between, replaceable in tests.
struct PollWaitCalls {
  HANDLE(WINAPI* createTimer)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);  // CreateWaitableTimerExW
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
  // Waits `ms` milliseconds.
  void Wait(int ms);
  bool UsesTimer() const { return timer_ != nullptr; }

 private:
  PollWaitCalls calls_;
  HANDLE timer_ = nullptr;
};

}  // namespace velnor
