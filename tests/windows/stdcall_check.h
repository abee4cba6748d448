/* The record of one checked call, shared by stdcall_check.c and the
   assembly thunk stdcall_thunk.S: byte offsets for the thunk, the structure
   for C (which asserts that the two agree). */
#ifndef VELNOR_STDCALL_CHECK_H
#define VELNOR_STDCALL_CHECK_H

#define CALL_FUNCTION 0   /* the function to call */
#define CALL_ARGS 4       /* its arguments, 4 bytes each, first first */
#define CALL_COUNT 8      /* how many */
#define CALL_ALIGNMENT 12 /* ESP modulo 16 at the call instruction */
#define CALL_EBX_IN 16    /* what EBX, ESI, EDI and EBP hold at the call */
#define CALL_ESI_IN 20
#define CALL_EDI_IN 24
#define CALL_EBP_IN 28
#define CALL_RESULT 32     /* EAX after the call */
#define CALL_ESP_BEFORE 36 /* ESP before the first push */
#define CALL_ESP_AFTER 40  /* ESP after the call */
#define CALL_EBX_OUT 44    /* EBX, ESI, EDI, EBP and EFLAGS after the call */
#define CALL_ESI_OUT 48
#define CALL_EDI_OUT 52
#define CALL_EBP_OUT 56
#define CALL_EFLAGS_OUT 60

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

struct checked_call {
  void *function;
  const uint32_t *args;
  uint32_t count;
  uint32_t alignment;
  uint32_t ebx_in, esi_in, edi_in, ebp_in;
  uint32_t result;
  uint32_t esp_before;
  uint32_t esp_after;
  uint32_t ebx_out, esi_out, edi_out, ebp_out;
  uint32_t eflags_out;
};

_Static_assert(offsetof(struct checked_call, function) == CALL_FUNCTION, "record layout");
_Static_assert(offsetof(struct checked_call, args) == CALL_ARGS, "record layout");
_Static_assert(offsetof(struct checked_call, count) == CALL_COUNT, "record layout");
_Static_assert(offsetof(struct checked_call, alignment) == CALL_ALIGNMENT, "record layout");
_Static_assert(offsetof(struct checked_call, ebx_in) == CALL_EBX_IN, "record layout");
_Static_assert(offsetof(struct checked_call, esi_in) == CALL_ESI_IN, "record layout");
_Static_assert(offsetof(struct checked_call, edi_in) == CALL_EDI_IN, "record layout");
_Static_assert(offsetof(struct checked_call, ebp_in) == CALL_EBP_IN, "record layout");
_Static_assert(offsetof(struct checked_call, result) == CALL_RESULT, "record layout");
_Static_assert(offsetof(struct checked_call, esp_before) == CALL_ESP_BEFORE, "record layout");
_Static_assert(offsetof(struct checked_call, esp_after) == CALL_ESP_AFTER, "record layout");
_Static_assert(offsetof(struct checked_call, ebx_out) == CALL_EBX_OUT, "record layout");
_Static_assert(offsetof(struct checked_call, esi_out) == CALL_ESI_OUT, "record layout");
_Static_assert(offsetof(struct checked_call, edi_out) == CALL_EDI_OUT, "record layout");
_Static_assert(offsetof(struct checked_call, ebp_out) == CALL_EBP_OUT, "record layout");
_Static_assert(offsetof(struct checked_call, eflags_out) == CALL_EFLAGS_OUT, "record layout");

/* Makes the call the record describes and fills in what it left (cdecl). */
void velnor_checked_call(struct checked_call *call);

/* The negative controls, each breaking the contract in one way (their code:
   only their addresses are taken). velnor_control_cdecl takes two arguments
   and leaves them to the caller; the others take one and pop it. */
extern const unsigned char velnor_control_cdecl[];
extern const unsigned char velnor_control_changes_ebx[];
extern const unsigned char velnor_control_changes_esi[];
extern const unsigned char velnor_control_changes_edi[];
extern const unsigned char velnor_control_changes_ebp[];
extern const unsigned char velnor_control_leaves_df[];
#endif

#endif
