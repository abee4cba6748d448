// Runs the library's exports for the fuzzers and checks what they may do.
#pragma once

#include <cstdint>

#include "fuzz_os.h"

namespace velnor::fuzz {

// The exports RunCommand chooses from, in the order of its selector byte.
enum Export : uint8_t {
  kSetLED, kSetBell, kAutoBell, kSetAutoRead, kSetReg, kReadVersion, kSetNewMacNo,
  kGetMacNo, kResetTCPIP, kReadUID, kReadBlock, kWriteBlock, kLockBlock,
  kReadManyBlock, kWriteManyBlock, kExportCount
};

// Takes from the tape a selector byte (export = byte % kExportCount) and the
// export's arguments, each one byte: bytes below 0xF0 stand for themselves
// (a run's block count: the byte modulo 9), the top 16 for out-of-range and
// extreme values (negative, 256, INT_MIN, INT_MAX, ...). WriteBlock's data
// are four more bytes. Runs the export on output
// buffers of exactly the documented size and checks:
//   - arguments out of range give their code, send nothing, write nothing and
//     leave the control byte alone;
//   - otherwise the request is the one the arguments ask for, the result is
//     one the export may give, and the fake clock shows it returned within
//     its bound;
//   - outputs are written only on success, stay inside their buffers, and
//     hold what the reply carried.
void RunCommand(Tape& tape, FuzzOs& os);

}  // namespace velnor::fuzz
