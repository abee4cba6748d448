// Every export's reply judging, fed arbitrary replies over the serial and the
// network link (see RunReplySession).
#include <cstddef>
#include <cstdint>

#include "sessions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velnor::fuzz::Tape tape(data, size);
  velnor::fuzz::FuzzOs os(tape);
  velnor::fuzz::RunReplySession(tape, os);
  return 0;
}
