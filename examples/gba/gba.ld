/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2026 The Brickweave developers */

/* Cartridge ROM, 32 KiB of IWRAM (the top 256 bytes minus the stacks belong to the boot ROM's
   variables) and 256 KiB of EWRAM for buffers. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY {
  rom   (rx)  : ORIGIN = 0x08000000, LENGTH = 32M
  ewram (rw)  : ORIGIN = 0x02000000, LENGTH = 256K
  iwram (rwx) : ORIGIN = 0x03000000, LENGTH = 32K
}

/* Room left below the system-mode stack top (0x03007F00) for the stacks. */
StackBytes = 0x800;

SECTIONS {
  .text : {
    KEEP(*(.header))
    *(.text .text.*)
  } > rom

  .rodata : ALIGN(4) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > rom

  .data : ALIGN(4) {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > iwram AT > rom
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > iwram
  ASSERT(__bss_end <= 0x03007F00 - StackBytes, "IWRAM data reaches the stacks")

  .ewram (NOLOAD) : ALIGN(4) {
    __ewram_start = .;
    *(.ewram .ewram.*)
    . = ALIGN(4);
    __ewram_end = .;
  } > ewram

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
