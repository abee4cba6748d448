/* Calls every export of VELNOR.dll the way a program built with Visual
 * Studio does: compiled in MSVC mode against velnor.h and linked with an
 * MSVC-compatible linker against VELNOR.lib, without any C runtime. It is
 * never run; check_msvc_link.py reads the import table of the program. */
#include "velnor.h"

int mainCRTStartup(void) {
  unsigned char data[976];
  char text[128];
  int count = 0, status = 0, mac = 0;
  StopComm();
  return OpenComm(1) + InitIPList() + AddIPList(1, "127.0.0.1") + SetLED(1, 1) + SetBell(1, 1) + AutoBell(1, 1) +
         SetAutoRead(1, 1) + SetReg(1, 2, 3) + ReadVersion(1, text) + SetNewMacNo(1, 2) + GetMacNo(&mac) +
         ResetTCPIP(1) + ReadUID(1, &count, data) + ReadBlock(1, 2, &status, data) + WriteBlock(1, 2, data) +
         LockBlock(1, 2) + ReadManyBlock(1, 0, 4, data) + WriteManyBlock(1, 0, 4, data) +
         (VelnorResultText(VELNOR_ERR_BAD_REPLY)[0] == 'b');
}
