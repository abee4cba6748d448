// The line a reader speaks, as a Windows port's settings record: the library
// applies it to the port it opens, the simulator to the port it answers on.
#pragma once

#include <windows.h>

namespace velnor {

// 19200 baud, 8 data bits, no parity, one stop bit, every byte passed as
// data; the other fields keep what the port reported.
inline void SetReaderLine(DCB* line) {
  line->BaudRate = CBR_19200;
  line->ByteSize = 8;
  line->Parity = NOPARITY;
  line->StopBits = ONESTOPBIT;
  // Frames are binary. A port left with XON/XOFF flow control (by another
  // program, by "mode COMn xon=on", or a terminal as Wine found it) would
  // swallow reply bytes 0x11 and 0x13, and a 0x13 would hold every later
  // request in the driver; replaced, dropped or aborted bytes would corrupt
  // frames as well. Modem lines and hardware flow control touch no byte
  // and stay as the port has them.
  line->fBinary = TRUE;
  line->fOutX = FALSE;
  line->fInX = FALSE;
  line->fErrorChar = FALSE;
  line->fNull = FALSE;
  line->fAbortOnError = FALSE;
}

}  // namespace velnor
