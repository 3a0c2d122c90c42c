# SPDX-License-Identifier: BSD-2-Clause
# A stand-in for DESQview, for the tests: stays resident and answers the
# DESQview installation check (INT 21h, AX=2B01h, CX=4445h, DX=5351h) with
# version 2.26 (BX=021Ah, AL=0).  Every other INT 21h call goes on to DOS.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        jmp     install

old21:  .word   0, 0

handler:
        cmpw    $0x2B01, %ax
        jne     chain
        cmpw    $0x4445, %cx
        jne     chain
        cmpw    $0x5351, %dx
        jne     chain
        movw    $0x021A, %bx
        xorb    %al, %al
        iret
chain:
        ljmpw   *%cs:old21

install:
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
