// Serial link: 19200 baud, 8N1, no frame markers. A reply is complete once
// the count of waiting input bytes is non-zero and unchanged from one 10 ms
// poll to the next.
#pragma once

namespace velnor {

// Opens serial port COM<port> and sets its line. 0 on success, 1 otherwise.
int OpenSerialPort(int port);
void CloseSerialPort();
bool SerialPortIsOpen();
// Sends the request in SendBuf and reads the reply into RecvBuf. Returns 2
// when no reply settled within `polls` polls, else the bytes read (0 when the
// read failed).
int SerialExchange(int length, int polls);

}  // namespace velnor
