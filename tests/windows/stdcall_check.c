/* Calls every export of a 32-bit VELNOR.dll as a host program does (loaded
   by path, each function found by its plain name) through an assembly thunk
   that checks the stdcall contract of each call: ESP after the call is where
   it was before the arguments were pushed (the callee popped exactly the
   bytes the .def gives), EBX, ESI, EDI and EBP are kept, and the direction
   flag is clear. Every call is made at each ESP alignment a caller may have
   (MSVC and VB6 keep only 4 bytes), with the library not ready, over a serial
   link and over network routes to the simulator, and its result is checked.
   Negative controls first prove that the check catches each kind of breach.

     velnor_stdcall_check DLL

   The simulator's readers, as for the end-to-end tests
   (tests/support/simulated_readers.h): VELNOR_TEST_COM, the
   serial port of a reader with machine number 1; VELNOR_SIM_TCP (set by
   the simulator), the address of one with machine number 20 (the first of
   the list). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stdcall_check.h"
#include "velnor.h"

struct export_size {
  const char *name;
  int bytes; /* the stdcall argument size, from the .def */
};
static const struct export_size kExports[] = {
#include "velnor_exports.inc"
};
#define EXPORT_COUNT (sizeof kExports / sizeof kExports[0])

enum fault { kEsp = 1, kEbx = 2, kEsi = 4, kEdi = 8, kEbp = 16, kDirection = 32, kAlignment = 64 };
#define DIRECTION_FLAG 0x400u
#define NO_RESULT (-1) /* StopComm returns nothing */

static HMODULE library;
static uint32_t alignment;         /* ESP modulo 16 at the calls being made */
static uint32_t sentinel = 0x5100; /* changes with every call */
static int calls, control_calls, failures;
static int called[EXPORT_COUNT]; /* calls of each export at this alignment */

#define U(value) ((uint32_t)(uintptr_t)(value))

/* The breaches of the contract in a call that `callee_pops` (stdcall) or not. */
static unsigned Faults(const struct checked_call *call, int callee_pops) {
  unsigned faults = 0;
  const uint32_t pushed = 4 * call->count;
  if (call->esp_after != (callee_pops ? call->esp_before : call->esp_before - pushed)) faults |= kEsp;
  if (call->ebx_out != call->ebx_in) faults |= kEbx;
  if (call->esi_out != call->esi_in) faults |= kEsi;
  if (call->edi_out != call->edi_in) faults |= kEdi;
  if (call->ebp_out != call->ebp_in) faults |= kEbp;
  if (call->eflags_out & DIRECTION_FLAG) faults |= kDirection;
  if (((call->esp_before - pushed) & 15u) != call->alignment) faults |= kAlignment;
  return faults;
}

static void PrintFaults(const struct checked_call *call, unsigned faults) {
  if (faults & kEsp) {
    printf("    ESP after the call is %+ld bytes from where it was before the %u pushes\n",
           (long)((int32_t)(call->esp_after - call->esp_before)), (unsigned)call->count);
  }
  if (faults & kEbx)
    printf("    EBX changed: %08lx -> %08lx\n", (unsigned long)call->ebx_in, (unsigned long)call->ebx_out);
  if (faults & kEsi)
    printf("    ESI changed: %08lx -> %08lx\n", (unsigned long)call->esi_in, (unsigned long)call->esi_out);
  if (faults & kEdi)
    printf("    EDI changed: %08lx -> %08lx\n", (unsigned long)call->edi_in, (unsigned long)call->edi_out);
  if (faults & kEbp)
    printf("    EBP changed: %08lx -> %08lx\n", (unsigned long)call->ebp_in, (unsigned long)call->ebp_out);
  if (faults & kDirection) printf("    the direction flag is set\n");
  if (faults & kAlignment) printf("    the thunk missed the alignment (a fault of this program)\n");
}

/* One call through the thunk, `count` arguments, at the current alignment. */
static void Call(struct checked_call *call, const void *function, const uint32_t *args, uint32_t count) {
  memset(call, 0, sizeof *call);
  call->function = (void *)(uintptr_t)function;
  call->args = args;
  call->count = count;
  call->alignment = alignment;
  sentinel += 0x10;
  call->ebx_in = 0xB0000000u | sentinel;
  call->esi_in = 0x50000000u | sentinel;
  call->edi_in = 0xD0000000u | sentinel;
  call->ebp_in = 0xE0000000u | sentinel;
  velnor_checked_call(call);
}

/* Calls export `name` with the first arguments of a0..a3 that its size
   takes; fails on a breach of the contract or a result other than
   `expected`. */
static void Export(const char *name, int expected, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint32_t args[4] = {a0, a1, a2, a3};
  size_t i = 0;
  while (i < EXPORT_COUNT && strcmp(kExports[i].name, name) != 0) i++;
  ++calls;
  if (i == EXPORT_COUNT) {
    printf("FAIL %s: not in the .def (a fault of this program)\n", name);
    ++failures;
    return;
  }
  const FARPROC function = GetProcAddress(library, name);
  if (function == NULL) {
    printf("FAIL %s: not exported\n", name);
    ++failures;
    return;
  }
  ++called[i];
  struct checked_call call;
  Call(&call, (const void *)(uintptr_t)function, args, (uint32_t)kExports[i].bytes / 4);
  const unsigned faults = Faults(&call, 1);
  const int result = (int)call.result;
  if (faults != 0 || (expected != NO_RESULT && result != expected)) {
    printf("FAIL %s at ESP %% 16 = %lu:\n", name, (unsigned long)alignment);
    PrintFaults(&call, faults);
    if (expected != NO_RESULT && result != expected) printf("    result %d, expected %d\n", result, expected);
    ++failures;
  }
}

static void Expect(int holds, const char *what) {
  if (!holds) {
    printf("FAIL at ESP %% 16 = %lu: %s\n", (unsigned long)alignment, what);
    ++failures;
  }
}

/* Each control must be caught with exactly the fault it commits. */
static void NegativeControls(void) {
  const struct {
    const char *what;
    const void *function;
    uint32_t count;
    int callee_pops;
    unsigned fault;
  } controls[] = {
      {"SetLED (stdcall) called as cdecl", (const void *)(uintptr_t)GetProcAddress(library, "SetLED"), 2, 0, kEsp},
      {"a cdecl function called as stdcall", velnor_control_cdecl, 2, 1, kEsp},
      {"a function that changes EBX", velnor_control_changes_ebx, 1, 1, kEbx},
      {"a function that changes ESI", velnor_control_changes_esi, 1, 1, kEsi},
      {"a function that changes EDI", velnor_control_changes_edi, 1, 1, kEdi},
      {"a function that changes EBP", velnor_control_changes_ebp, 1, 1, kEbp},
      {"a function that leaves the direction flag set", velnor_control_leaves_df, 1, 1, kDirection},
  };
  const uint32_t args[2] = {1, 1};
  for (size_t i = 0; i < sizeof controls / sizeof controls[0]; i++) {
    struct checked_call call;
    ++control_calls;
    Call(&call, controls[i].function, args, controls[i].count);
    const unsigned faults = Faults(&call, controls[i].callee_pops);
    if (controls[i].function == NULL || faults != controls[i].fault) {
      printf("FAIL negative control at ESP %% 16 = %lu: %s was not caught as it should be\n", (unsigned long)alignment,
             controls[i].what);
      PrintFaults(&call, faults);
      ++failures;
    }
  }
}

/* Every export, at the current alignment: refused while the library is not
   ready, then over the serial link to machine number 1, then over routes to
   machine number 20. */
static void EveryExport(int port, const char *address) {
  char text[128];
  unsigned char uids[64], data[8], back[8];
  const unsigned char block[4] = {0xA5, 0x5A, 0x00, (unsigned char)alignment};
  int status = -1, count = -1, macNo = -1;

  Export("StopComm", NO_RESULT, 0, 0, 0, 0);
  Export("InitIPList", VELNOR_OK, 0, 0, 0, 0);
  Export("OpenComm", VELNOR_ERR_ARGUMENT, 0, 0, 0, 0); /* there is no COM0 */
  Export("AddIPList", VELNOR_ERR_ARGUMENT, 0, U(address), 0, 0);
  Export("SetLED", VELNOR_ERR_NOT_READY, 1, 1, 0, 0);
  Export("SetBell", VELNOR_ERR_NOT_READY, 1, 0, 0, 0);
  Export("AutoBell", VELNOR_ERR_NOT_READY, 1, 0, 0, 0);
  Export("SetAutoRead", VELNOR_ERR_NOT_READY, 1, 0, 0, 0);
  Export("SetReg", VELNOR_ERR_NOT_READY, 1, 2, 3, 0);
  Export("ReadVersion", VELNOR_ERR_NOT_READY, 1, U(text), 0, 0);
  Export("SetNewMacNo", VELNOR_ERR_NOT_READY, 1, 1, 0, 0);
  Export("GetMacNo", VELNOR_ERR_NOT_READY, U(&macNo), 0, 0, 0);
  Export("ResetTCPIP", VELNOR_ERR_NOT_READY, 1, 0, 0, 0);
  Export("ReadUID", VELNOR_ERR_NOT_READY, 1, U(&count), U(uids), 0);
  Export("ReadBlock", VELNOR_ERR_NOT_READY, 1, 5, U(&status), U(data));
  Export("WriteBlock", VELNOR_ERR_NOT_READY, 1, 5, U(block), 0);
  Export("LockBlock", VELNOR_ERR_NOT_READY, 1, 7, 0, 0);
  Export("ReadManyBlock", VELNOR_ERR_NOT_READY, 1, 10, 2, U(data));
  Export("WriteManyBlock", VELNOR_ERR_NOT_READY, 1, 10, 2, U(data));

  /* Results and outputs that the arguments' order decides. */
  for (int link = 0; link < 2; link++) {
    const int mac = link == 0 ? 1 : 20;
    if (link == 0) {
      Export("OpenComm", VELNOR_OK, (uint32_t)port, 0, 0, 0);
    } else {
      Export("StopComm", NO_RESULT, 0, 0, 0, 0);
      Export("AddIPList", VELNOR_OK, 20, U(address), 0, 0);
      Export("AddIPList", VELNOR_OK, 255, U(address), 0, 0);
    }
    Export("SetLED", VELNOR_OK, mac, 1, 0, 0);
    Export("SetBell", VELNOR_OK, mac, 0, 0, 0);
    Export("AutoBell", VELNOR_OK, mac, 0, 0, 0);
    Export("SetAutoRead", VELNOR_OK, mac, 0, 0, 0);
    Export("SetReg", VELNOR_OK, mac, 2, 3, 0);
    Export("SetReg", VELNOR_ERR_ARGUMENT, mac, 2, 9, 0);
    memset(text, 0, sizeof text);
    Export("ReadVersion", VELNOR_OK, mac, U(text), 0, 0);
    Expect(strncmp(text, "VELNOR-SIM", 10) == 0, "ReadVersion wrote no version text");
    Export("SetNewMacNo", VELNOR_OK, mac, mac, 0, 0);
    macNo = -1;
    Export("GetMacNo", VELNOR_OK, U(&macNo), 0, 0, 0);
    Expect(macNo == mac, "GetMacNo wrote another machine number");
    Export("ResetTCPIP", VELNOR_OK, mac, 0, 0, 0);
    count = -1;
    Export("ReadUID", VELNOR_OK, mac, U(&count), U(uids), 0);
    Expect(count == 2, "ReadUID counted other than the two tags");
    Export("WriteBlock", VELNOR_OK, mac, 5, U(block), 0);
    status = -1;
    Export("ReadBlock", VELNOR_OK, mac, 5, U(&status), U(data));
    Expect(status == 0 && memcmp(data, block, 4) == 0, "ReadBlock read other than what WriteBlock wrote");
    Export("ReadBlock", VELNOR_ERR_ARGUMENT, mac, 244, U(&status), U(data));
    Export("LockBlock", VELNOR_OK, mac, 7, 0, 0);
    memcpy(data, block, 4);
    memcpy(data + 4, block, 4);
    data[4] ^= 0xFF;
    Export("WriteManyBlock", VELNOR_OK, mac, 10, 2, U(data));
    memset(back, 0, sizeof back);
    Export("ReadManyBlock", VELNOR_OK, mac, 10, 2, U(back));
    Expect(memcmp(back, data, 8) == 0, "ReadManyBlock read other than what WriteManyBlock wrote");
  }
  Export("InitIPList", VELNOR_OK, 0, 0, 0, 0);
  Export("StopComm", NO_RESULT, 0, 0, 0, 0);
}

int main(int argc, char **argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  const char *com = getenv("VELNOR_TEST_COM");
  const char *addresses = getenv("VELNOR_SIM_TCP");
  if (argc != 2 || com == NULL || addresses == NULL) {
    fprintf(stderr, "usage: VELNOR_TEST_COM=N VELNOR_SIM_TCP=ADDRESS[,...] velnor_stdcall_check DLL\n");
    return 2;
  }
  char address[64];
  snprintf(address, sizeof address, "%.*s", (int)strcspn(addresses, ","), addresses);
  library = LoadLibraryA(argv[1]);
  if (library == NULL) {
    printf("FAIL: LoadLibrary(%s) failed with error %lu\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  char path[MAX_PATH] = "";
  GetModuleFileNameA(library, path, sizeof path);
  printf("checking %s\n", path);

  for (alignment = 0; alignment < 16; alignment += 4) {
    NegativeControls();
    memset(called, 0, sizeof called);
    EveryExport(atoi(com), address);
    for (size_t i = 0; i < EXPORT_COUNT; i++) {
      if (called[i] == 0) {
        printf("FAIL %s was not called at ESP %% 16 = %lu\n", kExports[i].name, (unsigned long)alignment);
        ++failures;
      }
    }
  }
  FreeLibrary(library);
  printf("%d calls of %u exports at ESP %% 16 = 0, 4, 8, 12, after %d calls of negative controls: %d failed\n", calls,
         (unsigned)EXPORT_COUNT, control_calls, failures);
  return failures == 0 ? 0 : 1;
}
