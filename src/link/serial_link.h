// Serial link: 19200 baud, 8N1, no frame markers. A reply is complete once
// the count of waiting input bytes is non-zero and unchanged from one 10 ms
// poll to the next.
#pragma once

namespace velnor {

// Opens serial port COM<port> and sets its line: true when the port is open.
bool OpenSerialPort(int port);
void CloseSerialPort();
bool SerialPortIsOpen();
// Sends the request in SendBuf and reads the reply into RecvBuf: kNoReply
// when nothing settled within `polls` polls, kSerialReadFailed when the read
// failed or a frame stayed cut, else the bytes read. After an exchange that
// ended without a whole reply, first waits up to that exchange's budget,
// counted from when it gave up, for its late reply to come and be purged.
int SerialExchange(int length, int polls);

}  // namespace velnor
