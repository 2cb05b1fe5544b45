@ SPDX-License-Identifier: MIT
@ SPDX-FileCopyrightText: 2026 The Brickweave developers
@
@ Start-up code and cartridge header. The cartridge starts in ARM state at 0x08000000 with a
@ branch over the 192-byte header; the header's complement check is computed here from the
@ bytes it covers (0xA0-0xBC), so the build needs no fix-up tool.

    .section .header, "ax"
    .arm
    .global _start
_start:
    b       reset

    @ 0x04: the logo (156 bytes). The console's boot ROM compares it with its own copy; emulators
    @ started without a boot ROM do not, and a cartridge for the real console gets it filled in by
    @ a header fix-up tool.
    .fill   156, 1, 0

    .set    headerSum, 0
    .macro  headerBytes bytes:vararg
    .irp    b, \bytes
    .byte   \b
    .set    headerSum, headerSum + \b
    .endr
    .endm

    @ 0xA0: title (12), game code (4), maker code (2), the fixed 0x96, main unit, device type,
    @ 7 reserved bytes, software version.
    headerBytes 'B', 'R', 'I', 'C', 'K', 'W', 'E', 'A', 'V', 'E', 0, 0
    headerBytes 'B', 'K', 'W', 'E'
    headerBytes '0', '0'
    headerBytes 0x96, 0, 0
    headerBytes 0, 0, 0, 0, 0, 0, 0
    headerBytes 0
    @ 0xBD: complement check, so that the bytes 0xA0-0xBD sum to -0x19 modulo 256.
    .byte   (-headerSum - 0x19) & 0xFF
    .byte   0, 0

reset:
    @ Stacks at the top of IWRAM where the boot ROM puts them: IRQ mode, then system mode.
    mov     r0, #0x12
    msr     cpsr_c, r0
    ldr     sp, =0x03007FA0
    mov     r0, #0x1F
    msr     cpsr_c, r0
    ldr     sp, =0x03007F00

    @ Initialised data from ROM to IWRAM, then zero .bss and .ewram.
    ldr     r0, =__data_load
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b

    mov     r3, #0
    ldr     r1, =__bss_start
    ldr     r2, =__bss_end
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    ldr     r1, =__ewram_start
    ldr     r2, =__ewram_end
3:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     3b

    ldr     r0, =main
    mov     lr, pc
    bx      r0
4:  b       4b
    .pool
