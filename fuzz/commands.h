// Runs the library's exports for the fuzzers and checks each against the
// model of the reply rules (reply_model.h).
#pragma once

#include <cstdint>

#include "fuzz_os.h"
#include "reply_model.h"

namespace velnor::fuzz {

// Takes from the tape a selector byte (export = byte % kExportCount) and the
// export's arguments, each one byte: bytes below 0xF0 stand for themselves
// (a run's block count: the byte modulo 9), the top 16 for out-of-range and
// extreme values (negative, 256, INT_MIN, INT_MAX, ...). WriteBlock's data
// are four more bytes. Runs the export on output buffers of exactly the
// documented size, asks the model what it must do given `state` and what
// each device did, and checks:
//   - the result code is the model's;
//   - the exchanges are the model's: one per attempt that reaches the link,
//     each over the link the model chooses and with the model's request, so
//     refused arguments send nothing;
//   - the control byte is the model's (the model keeps it in `state`);
//   - the caller's memory is the model's, byte for byte: outputs only on
//     success, holding what the reply carried, nothing written past them;
//   - each exchange ended within its bound on the fake clock.
void RunCommand(Tape& tape, FuzzOs& os, model::LibraryState& state);

}  // namespace velnor::fuzz
