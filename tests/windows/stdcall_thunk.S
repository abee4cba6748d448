/* The call that velnor_stdcall_check makes to every export, in i686 assembly
   so that nothing of the compiler's own stack handling stands between the
   check and the callee. The record's layout is in stdcall_check.h. */

#include "stdcall_check.h"

        .data
        .balign 4
record: .long 0
saved_esp: .long 0

        .text
/* void velnor_checked_call(struct checked_call *call), cdecl.
   Pushes COUNT arguments (ARGS[COUNT-1] first) so that ESP is ALIGNMENT
   modulo 16 at the call instruction, with EBX, ESI, EDI and EBP holding the
   record's *_IN values, calls FUNCTION, and writes ESP, the four registers
   and EFLAGS as the callee left them. Its own stack is restored from memory,
   whatever the callee did to ESP. */
        .globl _velnor_checked_call
_velnor_checked_call:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %ecx
        movl %ecx, record
        movl %esp, saved_esp

        /* ESP at the call = ((ESP - 4 * COUNT - 64) & ~15) + ALIGNMENT:
           the arguments end at least 36 bytes below this frame, so a callee
           that pops too much cannot reach it. */
        movl CALL_COUNT(%ecx), %edx
        shll $2, %edx
        movl %esp, %eax
        subl %edx, %eax
        subl $64, %eax
        andl $-16, %eax
        addl CALL_ALIGNMENT(%ecx), %eax
        addl %edx, %eax
        movl %eax, %esp
        movl %esp, CALL_ESP_BEFORE(%ecx)

        movl CALL_COUNT(%ecx), %edx
        movl CALL_ARGS(%ecx), %eax
1:      testl %edx, %edx
        jz 2f
        decl %edx
        pushl (%eax,%edx,4)
        jmp 1b
2:
        movl CALL_FUNCTION(%ecx), %eax
        movl CALL_EBX_IN(%ecx), %ebx
        movl CALL_ESI_IN(%ecx), %esi
        movl CALL_EDI_IN(%ecx), %edi
        movl CALL_EBP_IN(%ecx), %ebp
        cld
        call *%eax

        movl record, %ecx
        movl %eax, CALL_RESULT(%ecx)
        movl %esp, CALL_ESP_AFTER(%ecx)
        movl %ebx, CALL_EBX_OUT(%ecx)
        movl %esi, CALL_ESI_OUT(%ecx)
        movl %edi, CALL_EDI_OUT(%ecx)
        movl %ebp, CALL_EBP_OUT(%ecx)
        movl saved_esp, %esp
        pushfl
        popl CALL_EFLAGS_OUT(%ecx)
        cld
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret

/* The negative controls: functions that break the contract in one way each,
   which the check must catch. */

/* Two arguments, left to the caller (cdecl). */
        .globl _velnor_control_cdecl
_velnor_control_cdecl:
        movl 4(%esp), %eax
        addl 8(%esp), %eax
        ret

/* One argument, popped, but a register that must be kept changed, or the
   direction flag left set. */
.macro control_changes reg
        .globl _velnor_control_changes_\reg
_velnor_control_changes_\reg:
        movl 4(%esp), %\reg
        ret $4
.endm
        control_changes ebx
        control_changes esi
        control_changes edi
        control_changes ebp

        .globl _velnor_control_leaves_df
_velnor_control_leaves_df:
        std
        movl 4(%esp), %eax
        ret $4
