# SPDX-License-Identifier: BSD-2-Clause
# Start-up of the .COM programs.  DOS loads the file at offset 100h of one
# segment and starts it there, with CS = DS = ES = SS = the PSP's segment.
# The code the compiler makes for -m16 uses 32-bit registers, so the upper
# halves of the stack and frame pointers must be zero.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        # Only 8086 instructions until the processor is known to be a 386
        # or later.  FLAGS bits 12 to 15 cannot be cleared on an 8086 or
        # 8088, and cannot be set on a 286 in real mode.  The flags as DOS
        # gave them are put back once the test is done.
        pushfw
        pushfw
        popw    %ax
        andw    $0x0fff, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      too_old
        orw     $0xf000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0xf000, %ax
        jnz     cpu_ok
too_old:
        movw    $too_old_message, %dx
        movb    $0x09, %ah              # print the $-terminated text
        int     $0x21
        movw    $0x4c03, %ax            # status 3: it cannot run here
        int     $0x21
too_old_message:
        .ascii  "This program needs an 80386 or later\r\n$"

cpu_ok:
        popfw
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $__stack_top, %esp
        xorl    %ebp, %ebp
        sti
        cld
        # The BSS is not in the file: clear it.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   dosmain
        movb    $0x4c, %ah              # end with the status dosmain returned
        int     $0x21

# Ctrl-C handler used while the listing is being swapped: the break is
# noted and ignored, so it cannot end the program half way.
        .globl  breakhandler
        .globl  breakseen
breakhandler:
        movb    $1, %cs:breakseen
        iret
breakseen:
        .byte   0
