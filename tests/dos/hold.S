# SPDX-License-Identifier: BSD-2-Clause
# For the tests: a shell that keeps file handles open.  Opens NUL until N of
# its handles are in use, then runs PROGRAM with them inherited, and ends
# with PROGRAM's errorlevel.
#   HOLD N C:\PROGRAM.COM [ARGS...]
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        movw    $stack_top, %sp
        cld
        call    arguments
        movw    %cx, wanted

        # Handles in use: the entries of the handle table that are not FFh.
open:   lesw    0x34, %di
        movw    0x32, %cx
        movb    $0xff, %al
        xorw    %bx, %bx
1:      scasb
        je      2f
        incw    %bx
2:      loop    1b
        cmpw    wanted, %bx
        jae     run
        movw    $0x3d00, %ax
        movw    $nul, %dx
        int     $0x21
        jnc     open
        movw    $0x4c7f, %ax            # no more handles to be had
        int     $0x21

run:    call    runprogram
        jnc     3f
        movb    $0x7e, %al              # the program could not be started
3:      movb    $0x4c, %ah
        int     $0x21

        .include "tail.inc"

nul:    .asciz  "NUL"
wanted: .word   0
        .space  512
stack_top:
end:
