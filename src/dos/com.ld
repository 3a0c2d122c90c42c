/* SPDX-License-Identifier: BSD-2-Clause */
/* A .COM program: one flat image at offset 100h of a 64 KiB segment, for
   code, data, the cleared BSS and, above it, the stack. */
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
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    __stack_top = 0xFFFC;
    ASSERT(__bss_end < 0xF000, "the program leaves less than 4 KiB of stack in its segment")

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.ctors*) }
}
