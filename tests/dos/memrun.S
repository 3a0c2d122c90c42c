# SPDX-License-Identifier: BSD-2-Clause
# For the tests: runs PROGRAM in a memory block of KIB kilobytes (less the
# copy of its environment that DOS puts in front of it), with a guard block
# of 1 KiB right after it, both filled with 5Ah beforehand.  Once PROGRAM has
# ended it prints one line and ends with PROGRAM's errorlevel:
#   guard ok|CHANGED chain ok|BROKEN low XXXX
# guard: the block after PROGRAM's is as it was; chain: the memory control
# blocks still chain up to the last one; low: the deepest byte of stack
# PROGRAM used (hexadecimal, in its segment): past its image and cleared
# data, the first byte that is not 5Ah any more.
#   MEMRUN KIB C:\PROGRAM.COM [ARGS...]
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        movw    $stack_top, %sp
        cld
        call    arguments
        movw    %cx, kib

        # The program's block, the guard after it, and all the rest, so that
        # the program's is the only free block left.
        movw    kib, %bx
        shlw    $6, %bx
        movb    $0x48, %ah
        int     $0x21
        jc      nomemory
        movw    %ax, blocka
        movw    $64, %bx
        movb    $0x48, %ah
        int     $0x21
        jc      nomemory
        movw    %ax, guard
        movw    $0xffff, %bx
        movb    $0x48, %ah
        int     $0x21
        movb    $0x48, %ah
        int     $0x21

        movw    blocka, %es
        xorw    %di, %di
        movw    kib, %cx
        shlw    $10, %cx
        movb    $0x5a, %al
        rep stosb
        movw    guard, %es
        xorw    %di, %di
        movw    $1024, %cx
        rep stosb
        movw    blocka, %es
        movb    $0x49, %ah
        int     $0x21

        call    runprogram
        jnc     1f
        movb    $0x7e, %al              # the program could not be started
1:      movb    %al, level

        # The guard block: its control block and its bytes.
        movw    guard, %ax
        decw    %ax
        movw    %ax, %es
        movw    $changed, %dx
        cmpb    $'M', %es:0
        jne     2f
        cmpw    $64, %es:3
        jne     2f
        movw    %cs, %ax
        cmpw    %ax, %es:1
        jne     2f
        movw    guard, %es
        xorw    %di, %di
        movw    $1024, %cx
        movb    $0x5a, %al
        repe scasb
        jne     2f
        movw    $ok, %dx
2:      movw    %dx, guardsays

        # The chain, from the first control block DOS keeps.
        movb    $0x52, %ah
        int     $0x21
        movw    %es:-2(%bx), %ax
        movw    $broken, %dx
        movw    $4096, %cx
3:      movw    %ax, %es
        movb    %es:0, %bl
        cmpb    $'Z', %bl
        je      4f
        cmpb    $'M', %bl
        jne     5f
        addw    %es:3, %ax
        incw    %ax
        loop    3b
        jmp     5f
4:      movw    $ok, %dx
5:      movw    %dx, chainsays

        # The program's own block: the paragraph of the freed block whose
        # bytes are a PSP's (INT 20h at 0, INT 21h and RETF at 50h; DOS may
        # have merged the freed blocks).  In it, the stack's deepest byte.
        movw    blocka, %bx
6:      movw    %bx, %es
        cmpw    $0x20cd, %es:0
        jne     7f
        cmpw    $0x21cd, %es:0x50
        jne     7f
        cmpb    $0xcb, %es:0x52
        je      8f
7:      incw    %bx
        cmpw    guard, %bx
        jb      6b
        xorw    %di, %di                # no PSP found: no figure
        jmp     11f
8:
        movw    guard, %cx              # the program's window: at most 64 KiB
        subw    %bx, %cx
        cmpw    $0x1000, %cx
        jb      9f
        movw    $0x1000, %cx
9:      shlw    $4, %cx
        decw    %cx
        movw    %cx, window
        movw    $0x100, %di
        call    untouched
        call    touched
11:     movw    %di, %ax
        movw    $figure, %di
        pushw   %cs
        popw    %es
        movw    $4, %cx
13:     rolw    $4, %ax
        movw    %ax, %bx
        andw    $15, %bx
        movb    digits(%bx), %bl
        movb    %bl, (%di)
        incw    %di
        loop    13b

        movb    $0x09, %ah
        movw    $guardtext, %dx
        int     $0x21
        movw    guardsays, %dx
        int     $0x21
        movw    $chaintext, %dx
        int     $0x21
        movw    chainsays, %dx
        int     $0x21
        movw    $stacktext, %dx
        int     $0x21
        movb    level, %al
        movb    $0x4c, %ah
        int     $0x21

nomemory:
        movw    $0x4c7d, %ax
        int     $0x21

# From ES:DI, the first offset in the window at which 16 bytes of 5Ah start
# (or the window's end), in DI.
untouched:
        cmpw    window, %di
        jae     2f
        movw    $16, %cx
        pushw   %di
        movb    $0x5a, %al
        repe scasb
        popw    %di
        je      2f
        incw    %di
        jmp     untouched
2:      ret

# From ES:DI, the first offset in the window that is not 5Ah, in DI.
touched:
        cmpw    window, %di
        jae     2f
        cmpb    $0x5a, %es:(%di)
        jne     2f
        incw    %di
        jmp     touched
2:      ret

        .include "tail.inc"

kib:    .word   0
blocka: .word   0
guard:  .word   0
window: .word   0
level:  .byte   0
guardsays:
        .word   0
chainsays:
        .word   0
digits: .ascii  "0123456789ABCDEF"
guardtext:
        .ascii  "guard $"
chaintext:
        .ascii  " chain $"
stacktext:
        .ascii  " low "
figure: .ascii  "0000\r\n$"
ok:     .ascii  "ok$"
changed:
        .ascii  "CHANGED$"
broken: .ascii  "BROKEN$"
        .space  512
stack_top:
end:
