// The single request/reply routine and the export pair that opens and closes
// the serial or USB link.
#pragma once

namespace velnor {

// Sends the `length`-byte request in SendBuf to the reader whose machine
// number is SendBuf[1] and leaves its reply in RecvBuf (serial form).
// `polls` is the wait budget in 10 ms polls for the serial and USB links.
// Returns what the link gave (link/link_result.h): kNoReply when no reply
// came; any other value means RecvBuf is to be judged.
int ExchangeFrame(int length, int polls);

}  // namespace velnor
