// The USB exchange, fed arbitrary vendor-library behaviour: statuses, counts,
// queue states, missing functions and reply pieces (see RunUsbSession).
#include <cstddef>
#include <cstdint>

#include "sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velnor::fuzz::Tape tape(data, size);
  velnor::fuzz::FuzzOs os(tape);
  velnor::fuzz::RunUsbSession(tape, os);
  return 0;
}
