# SPDX-License-Identifier: BSD-2-Clause
# A stand-in for DESQview, for the tests: stays resident and answers the
# DESQview installation check (INT 21h, AX=2B01h, CX=4445h, DX=5351h) with
# version 2.26 (BX=021Ah, AL=0).  Every other INT 21h call goes on to DOS.
# It counts the calls that give up the time slice (INT 15h, AX=1000h):
# "DVSTUB COUNT" run after it ends with that count as its errorlevel (at
# most 255).
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        jmp     install

old21:  .word   0, 0
old15:  .word   0, 0
yields: .word   0

program: .word  0                       # the segment that last asked for DESQview

# Only the calls of the program that asked for DESQview count, not those
# of a resident program or of the shell.
slice:
        cmpw    $0x1000, %ax
        jne     1f
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    4(%bp), %ax             # the caller's CS
        testw   %ax, %ax
        jz      3f
        cmpw    %cs:program, %ax
        jne     3f
        incw    %cs:yields
3:      popw    %ax
        popw    %bp
        jmp     2f
1:      cmpw    $0x10FF, %ax            # the count, for DVSTUB COUNT
        jne     2f
        movw    %cs:yields, %bx
        iret
2:      ljmpw   *%cs:old15

handler:
        cmpw    $0x2B01, %ax
        jne     chain
        cmpw    $0x4445, %cx
        jne     chain
        cmpw    $0x5351, %dx
        jne     chain
        pushw   %bp
        movw    %sp, %bp
        movw    4(%bp), %bx             # the caller's CS
        movw    %bx, %cs:program
        popw    %bp
        movw    $0x021A, %bx
        xorb    %al, %al
        iret
chain:
        ljmpw   *%cs:old21

install:
        cmpb    $0, 0x80                # a command tail: report the count
        je      1f
        movw    $0x10FF, %ax
        xorw    %bx, %bx
        int     $0x15
        movb    %bl, %al
        testb   %bh, %bh
        jz      2f
        movb    $255, %al
2:      movb    $0x4C, %ah
        int     $0x21
1:      movw    $0x3515, %ax
        int     $0x21
        movw    %bx, old15
        movw    %es, old15+2
        movw    $0x2515, %ax
        movw    $slice, %dx
        int     $0x21
        movw    $0x3521, %ax            # the vector DOS has now
        int     $0x21
        movw    %bx, old21
        movw    %es, old21+2
        pushw   %cs
        popw    %es
        movw    $0x2521, %ax            # ours in its place
        movw    $handler, %dx
        int     $0x21
        movw    $install+15, %dx        # keep the PSP and the handler
        shrw    $4, %dx
        movw    $0x3100, %ax            # stay resident, errorlevel 0
        int     $0x21
