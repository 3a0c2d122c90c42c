# SPDX-License-Identifier: BSD-2-Clause
# For the tests: a PC's midnight, SECONDS from now.  Stays resident with a
# handler of the timer's tick (INT 1Ch) that starts the BIOS's count of the
# day's ticks again at midnight (1800B0h), as a PC's BIOS does and DOSBox's
# does not, then sets the count (INT 1Ah, AH=01h) to SECONDS before it.
#   NEARMID SECONDS
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        jmp     install

old1c:  .word   0, 0

tick:
        pushw   %ds
        pushw   $0x40
        popw    %ds
        cmpw    $0x18, 0x6E
        jb      2f
        ja      1f
        cmpw    $0xB0, 0x6C
        jb      2f
1:      subw    $0xB0, 0x6C             # midnight: the count starts again
        sbbw    $0x18, 0x6E
        movb    $1, 0x70                # and the day has passed
2:      popw    %ds
        ljmpw   *%cs:old1c

install:
        movw    $0x81, %si
        call    number                  # the seconds, in CX
        pushw   %cx
        movw    $0x351C, %ax            # the tick's vector now
        int     $0x21
        movw    %bx, old1c
        movw    %es, old1c+2
        movw    $0x251C, %ax            # ours in its place
        movw    $tick, %dx
        int     $0x21
        popw    %ax
        movw    $182, %bx               # 18.2 ticks a second, in tenths
        mulw    %bx
        movw    $10, %bx
        divw    %bx                     # AX: the ticks before midnight
        movw    $0x00B0, %dx            # midnight: 1800B0h ticks
        subw    %ax, %dx
        movw    $0x0018, %cx
        sbbw    $0, %cx
        movb    $0x01, %ah
        int     $0x1a
        movw    $install+15, %dx        # keep the PSP and the handler
        shrw    $4, %dx
        movw    $0x3100, %ax            # stay resident, errorlevel 0
        int     $0x21

number:
        cmpb    $' ', (%si)
        jne     1f
        incw    %si
        jmp     number
1:      xorw    %cx, %cx
2:      lodsb
        subb    $'0', %al
        cmpb    $9, %al
        ja      3f
        xorb    %ah, %ah
        imulw   $10, %cx, %cx
        addw    %ax, %cx
        jmp     2b
3:      ret
