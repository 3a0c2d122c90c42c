/* SPDX-License-Identifier: BSD-2-Clause */
/* A .COM program: one flat image at offset 100h of a segment, for code,
   data, the cleared BSS and, above it, the stack. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Cleared from the end of the file on: the BSS's alignment may leave a
       gap before it, which is cleared too. */
    __bss_start = .;
    .bss (NOLOAD) : {
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    /* The stack, above the BSS: its deepest run measured (tests/dos/,
       MEMRUN) and a margin for DOS and the hardware interrupts that use it.
       The program needs its block to hold all this; the rest it gives back
       to DOS. */
    __stack_size = 0x2000;
    __stack_top = ALIGN(__bss_end + __stack_size, 16);
    __memory_paragraphs = __stack_top / 16;
    ASSERT(__stack_top <= 0xFFF0, "the program and its stack do not fit in one segment")

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.ctors*) }
}
