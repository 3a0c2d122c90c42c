# SPDX-License-Identifier: BSD-2-Clause
# Start-up of the .COM programs.  DOS loads the file at offset 100h of one
# segment and starts it there, with CS = DS = ES = SS = the PSP's segment.
# The code the compiler makes for -m16 uses 32-bit registers, so the upper
# halves of the stack and frame pointers must be zero.
#include "../core/cleanup.h"
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        # Only 8086 instructions until the processor is known to be a 386
        # or later, and only a stack inside the program's file until the
        # memory DOS gave it is known to be enough: DOS may have left the
        # stack pointer outside a small block.  FLAGS bits 12 to 15 cannot
        # be cleared on an 8086 or 8088, and cannot be set on a 286 in real
        # mode.  The flags as DOS gave them are put back once the test is
        # done.
        movw    $early_stack, %sp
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
refuse:
        movb    $0x09, %ah              # print the $-terminated text
        int     $0x21
        movw    $0x4c03, %ax            # status 3: it cannot run here
        int     $0x21

cpu_ok:
        popfw
        # DOS 2 gives a program no path of its own, which the self-check
        # needs, and knows no Fail for a critical error.
        movb    $0x30, %ah
        int     $0x21
        movw    %ax, dosversion         # AL the major number, AH the minor
        movw    $old_dos_message, %dx
        cmpb    $3, %al
        jb      refuse
        # The block DOS gave the program ends at the segment in the PSP's
        # word at 2; the program needs its file, its cleared data and its
        # stack.
        movw    %ds:2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        movw    $memory_message, %dx
        cmpw    $__memory_paragraphs, %ax
        jb      refuse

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
        # The rest of the block goes back to DOS, which needs memory of its
        # own for a larger table of file handles.
        movb    $0x4a, %ah
        movw    $__memory_paragraphs, %bx
        int     $0x21
        # For the whole run: a critical error (a drive not ready) is
        # answered Fail, so the call fails and its step reports it, and
        # Ctrl-C ends the run cleanly.
        movw    $0x2524, %ax
        movw    $criticalhandler, %dx
        int     $0x21
        movw    $0x2523, %ax
        movw    $breakhandler, %dx
        int     $0x21
        calll   dosmain
        movb    $0x4c, %ah              # end with the status dosmain returned
        int     $0x21

too_old_message:
        .ascii  "This program needs an 80386 or later\r\n$"
old_dos_message:
        .ascii  "This program needs DOS 3.0 or later\r\n$"
memory_message:
        .ascii  "Not enough memory\r\n$"
        .balign 2
        .space  32
early_stack:

criticalhandler:
        movb    $3, %al                 # Fail
        iret

# Ctrl-C: before the swap it ends the run with status 2, first closing and
# deleting whatever the cleanup list holds; during the swap it is ignored,
# so it cannot end the program half way; while the run defers it, it is
# noted, and the platform calls it again at the deferral's end.  Each entry
# of the list is a handle (FFFFh once closed, FFFEh for a directory, which
# is removed) and the offset of a path (0 for none), one entry for each of
# the core's cleanups.
        .globl  breakhold
        .globl  breakdefer
        .globl  breakpending
        .globl  doomed
        .globl  dosversion
        .set    cleanups, ARC_CLEANUPS
breakhandler:
        cmpb    $0, %cs:breakhold
        jne     2f
        cmpb    $0, %cs:breakdefer
        je      5f
        movb    $1, %cs:breakpending
        iret
5:
        pushw   %cs
        popw    %ds
        movw    $doomed, %si
        movw    $cleanups, %cx
1:      movw    2(%si), %dx
        testw   %dx, %dx
        jz      3f
        movw    (%si), %bx
        cmpw    $0xfffe, %bx
        jne     4f
        movb    $0x3a, %ah              # remove the directory
        int     $0x21
        jmp     3f
4:      movb    $0x3e, %ah              # close (a closed handle just fails)
        int     $0x21
        movb    $0x41, %ah              # delete
        movw    2(%si), %dx
        int     $0x21
3:      addw    $4, %si
        loop    1b
        movw    $0x4c02, %ax
        int     $0x21
2:      iret

        .data
breakhold:
        .byte   0
breakdefer:
        .byte   0
breakpending:
        .byte   0
        .balign 2
doomed:
        .rept   cleanups
        .word   0xffff, 0
        .endr
dosversion:
        .word   0
