// One fuzz input, start to end, for each target. The fuzzers replay their
// input through these; the seed recorder runs them against an honest reader.
#pragma once

#include "fuzz_os.h"

namespace velnor::fuzz {

// The address of every route; the fake network never connects anywhere.
constexpr const char* kRouteAddress = "127.0.0.40";

// A choice of the library's state (bytes below 0xE0: serial port 3 open;
// 0xE0 to 0xEF: no link open, ready through the routes alone; from 0xF0: not
// ready), then up to 16 commands (see RunCommand), each judging an arbitrary
// reply over the serial or the network link.
void RunReplySession(Tape& tape, FuzzOs& os);

// A choice of one missing vendor function (bytes from 0xC0), then OpenComm
// on the USB link with arbitrary vendor behaviour and up to 16 commands: over
// the USB link when it opened, else refused as not ready.
void RunUsbSession(Tape& tape, FuzzOs& os);

// Up to 8 network exchanges (TCPExchange) of an arbitrary request (a length
// byte, then its bytes) answered by arbitrary pieces, checking that the
// gathering takes exactly the pieces the rules take (until the reply is
// whole by its own form, 280 bytes are in, the peer ends or a second has
// passed) and returns them, or nothing when the reply's own form announced
// more than arrived.
void RunNetworkSession(Tape& tape, FuzzOs& os);

}  // namespace velnor::fuzz
