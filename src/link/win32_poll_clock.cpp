#include "link/win32_poll_clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace velnor {

PollClock::PollClock(const PollWaitCalls& calls) : calls_(calls) {}

PollClock::~PollClock() { Close(); }

void PollClock::Open() {
  if (timer_ != nullptr) return;
  timer_ =
      calls_.createTimer(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_MODIFY_STATE | SYNCHRONIZE);
}

void PollClock::Close() {
  if (timer_ == nullptr) return;
  CloseHandle(timer_);
  timer_ = nullptr;
}

void PollClock::Wait(int ms) {
  if (timer_ != nullptr) {
    // A due time is relative when negative, in 100 ns units.
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    if (SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer_, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  calls_.sleep(static_cast<DWORD>(ms));
}

}  // namespace velnor
