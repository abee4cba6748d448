// What an exchange on a link gives back. ExchangeFrame passes it on unchanged:
// the number of reply bytes now in RecvBuf, or one of the outcomes below. The
// commands tell only "no reply" apart; on every other value they judge
// RecvBuf, where a failure has left no frame. Each link keeps the failure
// value the reader protocol gives it.
#pragma once

namespace velnor {

enum LinkResult : int {
  kNetworkFailed = 0,     // any step of the network exchange failed
  kSerialReadFailed = 0,  // the read of the settled bytes failed, or a reply stayed cut
  kUsbFailed = 1,         // a USB step failed, or the reply was incomplete
  kNoReply = 2,           // nothing arrived within the budget
};

}  // namespace velnor
