// The network reply gathering, fed arbitrary pieces, pauses and peer endings
// (see RunNetworkSession).
#include <cstddef>
#include <cstdint>

#include "sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velnor::fuzz::Tape tape(data, size);
  velnor::fuzz::FuzzOs os(tape);
  velnor::fuzz::RunNetworkSession(tape, os);
  return 0;
}
