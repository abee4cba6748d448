// The line a reader speaks, as a POSIX terminal's settings: the library
// applies it to the port it opens, the tools to the ports and
// pseudo-terminals they hold.
#pragma once

#include <termios.h>

namespace velnor {

// 19200 baud, 8 data bits, no parity, one stop bit, every byte passed
// unchanged, the receiver on and the modem lines ignored.
inline void SetReaderLine(termios* line) {
  cfmakeraw(line);
  // No software flow control either way: frames carry 0x11 and 0x13 as data.
  // (cfmakeraw clears IXON but leaves IXOFF.)
  line->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  cfsetispeed(line, B19200);
  cfsetospeed(line, B19200);
  line->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  line->c_cflag |= CS8 | CREAD | CLOCAL;
}

}  // namespace velnor
