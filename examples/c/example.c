/* The kit's C example: a serial or USB reader, a network reader and a run of
 * blocks, every call checked and every failure told in the library's words.
 *
 *   example [ADDRESS [PORT]]
 *
 * ADDRESS: the network reader, machine number 1 on TCP port 5010 of that IPv4
 * address; 127.0.0.1 when not given, where the simulator kit's
 * `velnor-sim.exe --tcp 127.0.0.1` serves one. PORT: a reader with machine
 * number 1, asked first: 1 to 999 on serial port COM<PORT>, 1000 and above the
 * USB reader (OpenComm(1000)); 0 asks none. Exit status 0, or 1 after the
 * first failure. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velnor.h"

#define READER 1      /* the machine number of each reader */
#define USB_PORT 1000 /* OpenComm(1000) and above open the USB reader */

/* Says what failed, in the library's words: the function, the machine number
 * it addressed (none: -1), the result and its meaning. Non-zero if it failed. */
static int Failed(const char *function, int mac, int result) {
  const char *meaning = strcmp(function, "AddIPList") == 0 ? VelnorRouteText(result) : VelnorResultText(result);
  if (result == VELNOR_OK) return 0;
  if (mac >= 0)
    fprintf(stderr, "%s (machine number %d): result %d: %s\n", function, mac, result, meaning);
  else
    fprintf(stderr, "%s: result %d: %s\n", function, result, meaning);
  return 1;
}

/* The reader on serial port COM<port>, or on USB from USB_PORT on: its
 * version and how many tags it sees. The link is closed again, whatever
 * happened. */
static int AskLinkReader(int port) {
  const int usb = port >= USB_PORT;
  char version[128];
  unsigned char uids[64];
  int count = 0, failed;
  if (Failed("OpenComm", -1, usb ? OpenComm(USB_PORT) : OpenComm(port))) return 1;
  failed = Failed("ReadVersion", READER, ReadVersion(READER, version)) ||
           Failed("ReadUID", READER, ReadUID(READER, &count, uids));
  if (!failed) {
    if (usb)
      printf("USB, reader %d: %s, %d tag(s)\n", READER, version, count);
    else
      printf("COM%d, reader %d: %s, %d tag(s)\n", port, READER, version, count);
  }
  StopComm();
  return failed;
}

/* The network reader at address: its version, then a run of four blocks
 * written and read back. */
static int AskNetworkReader(const char *address) {
  static const unsigned char kWritten[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  unsigned char data[sizeof kWritten];
  char version[128];
  if (Failed("AddIPList", READER, AddIPList(READER, address)) ||
      Failed("ReadVersion", READER, ReadVersion(READER, version)))
    return 1;
  printf("%s, reader %d: %s\n", address, READER, version);
  if (Failed("WriteManyBlock", READER, WriteManyBlock(READER, 8, 4, kWritten)) ||
      Failed("ReadManyBlock", READER, ReadManyBlock(READER, 8, 4, data)))
    return 1;
  printf("blocks 8 to 11: %.16s\n", (const char *)data);
  return 0;
}

int main(int argc, char **argv) {
  const char *address = argc > 1 ? argv[1] : "127.0.0.1";
  int port = argc > 2 ? atoi(argv[2]) : 0;
  int failed = (port > 0 && AskLinkReader(port)) || AskNetworkReader(address);
  StopComm(); /* before the library is unloaded: it closes no link itself */
  return failed ? 1 : 0;
}
