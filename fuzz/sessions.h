// One fuzz input, start to end, for each target. The fuzzers replay their
// input through these; the seed recorder runs them against an honest reader.
#pragma once

#include "fuzz_os.h"

namespace velnor::fuzz {

// The address of every route; the fake network never connects anywhere.
constexpr const char* kRouteAddress = "127.0.0.40";

// Routes machine numbers 0 to 127 to the network; the rest go to the serial
// port. Once per process: the route list outlives the sessions.
void RegisterRoutes();

// Opens serial port 3 and runs up to 16 commands (see RunCommand), each
// judging an arbitrary reply over the serial or the network link.
void RunReplySession(Tape& tape, FuzzOs& os);

// A choice of one missing vendor function (bytes from 0xC0), then OpenComm
// on the USB link with arbitrary vendor behaviour and, when it opens, up to
// 16 commands over it.
void RunUsbSession(Tape& tape, FuzzOs& os);

// Up to 8 network exchanges (TCPExchange) of an arbitrary request (a length
// byte, then its bytes) answered by arbitrary pieces, checking that the
// gathering returns every byte that arrived, at most 280 (none when the
// reply's own form announced more), and stops exactly when the reply is
// whole, the peer ends, or a second has passed.
void RunNetworkSession(Tape& tape, FuzzOs& os);

}  // namespace velnor::fuzz
