#include "link/win32_poll_clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace velnor {

PollClock::PollClock(const PollWaitCalls& calls) : calls_(calls) {}

PollClock::~PollClock() { Close(); }

void PollClock::Open() {
  if (timer_ != nullptr) return;
  timerGivenUp_ = false;
  timer_ =
      calls_.createTimer(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_MODIFY_STATE | SYNCHRONIZE);
}

void PollClock::Close() {
  if (timer_ == nullptr) return;
  CloseHandle(timer_);
  timer_ = nullptr;
}

void PollClock::Wait(int ms) {
  if (UsesTimer()) {
    // A due time is relative when negative, in 100 ns units.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      const DWORD waited = calls_.waitFor(timer_, static_cast<DWORD>(ms + kTimerMarginMs));
      if (waited == WAIT_OBJECT_0) return;
      // Sleep does the rest of the link's waits, and this one too unless it
      // has already taken longer than asked.
      timerGivenUp_ = true;
      if (waited == WAIT_TIMEOUT) return;
    }
  }
  calls_.sleep(static_cast<DWORD>(ms));
}

}  // namespace velnor
