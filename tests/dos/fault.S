# SPDX-License-Identifier: BSD-2-Clause
# For the tests: what DOS does when a drive is not ready or Ctrl-C is
# pressed, at the Nth DOS call of one function.  Stays resident; run again,
# it sets the resident copy anew.
#   FAULT 24 FN N   the Nth call of function FN (hexadecimal) meets a drive
#                   that is not ready: INT 24h is asked, and the call fails
#                   (error 53h) when it answers Fail, the program is ended
#                   when it answers Abort, and the call is made when it
#                   answers Retry or Ignore
#   FAULT 23 FN N   Ctrl-C is seen at the Nth call of function FN: INT 23h
#                   runs first, and the call is made if it returns
#   FAULT 40 40 N   the Nth write writes only half its bytes, as on a full
#                   disk: no error, fewer bytes than asked
#   FAULT 0         nothing more
# Writes (function 40h) count only to handles 5 and up, not the console's.
# In place of the shell's own handlers it puts what they do for a program
# that has none: INT 24h asks "Abort, Retry, Fail?" and, as nobody is there
# to answer, takes Abort; INT 23h ends the program (errorlevel 0).
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        jmp     install

old21:  .word   0, 0
kind:   .byte   0
function:
        .byte   0
countdown:
        .word   0
answer: .byte   0
device: .word   0, 0, 0, 0, 0
        .ascii  "NOTREADY"

hook21:
        cmpw    $0xfa17, %ax            # the copy run later asks for this one
        jne     1f
        movw    $0x1a7f, %ax
        pushw   %cs
        popw    %es
        iret
1:      cmpb    $0, %cs:kind
        je      chain
        cmpb    %cs:function, %ah
        jne     chain
        cmpb    $0x40, %ah
        jne     2f
        cmpw    $5, %bx
        jb      chain
2:      decw    %cs:countdown
        jnz     chain
        cmpb    $40, %cs:kind
        jne     9f
        movb    $0, %cs:kind
        shrw    $1, %cx                 # a full disk: half the bytes written, carry clear
        jmp     chain
9:      cmpb    $0x23, %cs:kind
        movb    $0, %cs:kind
        je      ctrlc

        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %si
        pushw   %di
        pushw   %bp
        pushw   %ds
        pushw   %es
        movb    %ah, %bl
        movb    $0x3e, %ah              # Fail, Retry and Ignore allowed; the data area
        cmpb    $0x40, %bl
        jne     3f
        orb     $0x01, %ah              # a write
3:      movb    $2, %al                 # drive C:
        movw    $2, %di                 # drive not ready
        pushw   %cs
        popw    %bp
        movw    $device, %si
        int     $0x24
        movb    %al, %cs:answer
        popw    %es
        popw    %ds
        popw    %bp
        popw    %di
        popw    %si
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        cmpb    $3, %cs:answer
        je      fail
        cmpb    $2, %cs:answer
        jne     chain
        movw    $0x4c00, %ax            # Abort: DOS ends the program
        jmp     chain
fail:   movw    $0x53, %ax
        pushw   %bp
        movw    %sp, %bp
        orw     $1, 6(%bp)              # carry, in the flags the call returns with
        popw    %bp
        iret

ctrlc:  int     $0x23
chain:  ljmpw   *%cs:old21

shell24:
        pushw   %ds
        pushw   %dx
        pushw   %ax
        pushw   %cs
        popw    %ds
        movw    $prompt, %dx
        movb    $0x09, %ah
        int     $0x21
        popw    %ax
        popw    %dx
        popw    %ds
        movb    $2, %al                 # Abort
        iret

shell23:
        movw    $0x4c00, %ax
        int     $0x21

prompt: .ascii  "Abort, Retry, Fail?\r\n$"
resident:

install:
        movw    $0x81, %si
        call    number
        movb    %cl, newkind
        call    skipspaces
        xorw    %cx, %cx                # the function, in hexadecimal
4:      lodsb
        subb    $'0', %al
        cmpb    $9, %al
        jbe     5f
        subb    $'A' - '0' - 10, %al
        cmpb    $15, %al
        ja      6f
5:      shlw    $4, %cx
        orb     %al, %cl
        jmp     4b
6:      decw    %si
        movb    %cl, newfunction
        call    number
        movw    %cx, newcountdown
        # Kinds are given in decimal: 23 and 24 are 17h and 18h.
        movb    newkind, %al
        cmpb    $24, %al
        jne     7f
        movb    $0x24, %al
7:      cmpb    $23, %al
        jne     8f
        movb    $0x23, %al
8:      movb    %al, newkind

        movw    $0xfa17, %ax
        int     $0x21
        cmpw    $0x1a7f, %ax
        jne     first
        movb    newkind, %al            # set the resident copy
        movb    %al, %es:kind
        movb    newfunction, %al
        movb    %al, %es:function
        movw    newcountdown, %ax
        movw    %ax, %es:countdown
        movw    $0x4c00, %ax
        int     $0x21

first:  movb    newkind, %al
        movb    %al, kind
        movb    newfunction, %al
        movb    %al, function
        movw    newcountdown, %ax
        movw    %ax, countdown
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21+2
        movw    $0x2521, %ax
        movw    $hook21, %dx
        int     $0x21
        movw    $0x2524, %ax
        movw    $shell24, %dx
        int     $0x21
        movw    $0x2523, %ax
        movw    $shell23, %dx
        int     $0x21
        movw    $resident + 15, %dx     # keep the PSP and the hooks
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

        .include "tail.inc"

newkind:
        .byte   0
newfunction:
        .byte   0
newcountdown:
        .word   0
end:
