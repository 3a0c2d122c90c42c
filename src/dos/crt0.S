# Start-up of the .COM programs.  DOS loads the file at offset 100h of one
# segment and starts it there, with CS = DS = ES = SS = the PSP's segment.
# The code the compiler makes for -m16 uses 32-bit registers, so the upper
# halves of the stack and frame pointers must be zero.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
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
