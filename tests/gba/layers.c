// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Two exported backgrounds on screen at once: FRONT on BG0 over BACK on BG1, both text maps of
// one screenblock. The arrays come from the command line (-include of the export headers and
// -D of the names), so that one program shows two maps of one export as well as two exports
// placed beside each other in VRAM and palette RAM:
//   FRONT_TILES FRONT_MAP FRONT_PAL FRONT_TILE_OFFSET FRONT_PAL_BANK, the same for BACK, BPP.
// Keys: A held shows BACK alone, B held FRONT alone.

#define REG16(address) (*(volatile unsigned short *)(address))
#define REG_DISPCNT REG16(0x04000000)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BG0CNT REG16(0x04000008)
#define REG_BG1CNT REG16(0x0400000A)
#define REG_KEYINPUT REG16(0x04000130)

#define DCNT_MODE0 0x0000
#define DCNT_BLANK 0x0080
#define DCNT_BG0 0x0100
#define DCNT_BG1 0x0200
#define BG_8BPP 0x0080
#define BG_SBB_SHIFT 8
#define KEY_A 0x0001
#define KEY_B 0x0002

#define VRAM 0x06000000u
#define PALRAM_BG 0x05000000u
#define ScreenblockBytes 2048u
#define PaletteBankBytes 32u
#define FrontScreenblock 30u
#define BackScreenblock 31u

// VRAM and palette RAM take halfword writes, not bytes.
static void copyHalfwords(const void *source, unsigned destination, unsigned bytes)
{
    const unsigned short *from = source;
    volatile unsigned short *to = (volatile unsigned short *)destination;
    for (unsigned i = 0; i < bytes / 2; ++i)
        to[i] = from[i];
}

static unsigned atMost(unsigned value, unsigned high)
{
    return value < high ? value : high;
}

static void waitForVBlank(void)
{
    while (REG_VCOUNT >= 160) {
    }
    while (REG_VCOUNT < 160) {
    }
}

int main(void)
{
    REG_DISPCNT = DCNT_BLANK;
    copyHalfwords(BACK_PAL, PALRAM_BG + BACK_PAL_BANK * PaletteBankBytes, sizeof BACK_PAL);
    copyHalfwords(FRONT_PAL, PALRAM_BG + FRONT_PAL_BANK * PaletteBankBytes, sizeof FRONT_PAL);
    copyHalfwords(BACK_TILES, VRAM + BACK_TILE_OFFSET * BPP * 8u, sizeof BACK_TILES);
    copyHalfwords(FRONT_TILES, VRAM + FRONT_TILE_OFFSET * BPP * 8u, sizeof FRONT_TILES);
    copyHalfwords(FRONT_MAP, VRAM + FrontScreenblock * ScreenblockBytes,
                  atMost(sizeof FRONT_MAP, ScreenblockBytes));
    copyHalfwords(BACK_MAP, VRAM + BackScreenblock * ScreenblockBytes,
                  atMost(sizeof BACK_MAP, ScreenblockBytes));
    const unsigned depth = BPP == 8 ? BG_8BPP : 0;
    REG_BG0CNT = (unsigned short)(FrontScreenblock << BG_SBB_SHIFT | depth | 0);
    REG_BG1CNT = (unsigned short)(BackScreenblock << BG_SBB_SHIFT | depth | 1);
    for (;;) {
        waitForVBlank();
        const unsigned keys = ~REG_KEYINPUT;
        REG_DISPCNT = DCNT_MODE0 | (keys & KEY_A   ? DCNT_BG1
                                    : keys & KEY_B ? DCNT_BG0
                                                   : DCNT_BG0 | DCNT_BG1);
    }
}
