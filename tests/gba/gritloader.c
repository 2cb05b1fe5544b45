// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// A program as one written for grit's output is: it knows the arrays by grit's names (bgTiles,
// bgTilesLen, bgMap, bgMapLen, bgPal, bgPalLen) and calls, for each stream, the routine that
// matches how the stream was exported, fixed when the program is built: TILES_LOAD, MAP_LOAD and
// PAL_LOAD are COPY (DMA), LZ77 (LZ77UnCompVram), RLE (RLUnCompVram) or HUFF (HuffUnComp). It
// shows a text background on BG0 and never scrolls; the bits a pixel and the map's size code
// come from the header's BG_BPP and BG_SCREEN_SIZE.
#include "bg.h"

#define COPY 0
#define LZ77 1
#define RLE 2
#define HUFF 3

#define REG16(address) (*(volatile unsigned short *)(address))
#define REG32(address) (*(volatile unsigned int *)(address))
#define REG_DISPCNT REG16(0x04000000)
#define REG_BG0CNT REG16(0x04000008)
#define REG_DMA3SAD REG32(0x040000D4)
#define REG_DMA3DAD REG32(0x040000D8)
#define REG_DMA3CNT REG32(0x040000DC)
#define DMA_ENABLE 0x80000000u
#define DMA_32 0x04000000u

#define pal_bg_mem ((volatile void *)0x05000000)
#define tile_mem ((volatile void *)0x06000000)
#define MapScreenblock 28
#define se_mem ((volatile void *)(0x06000000 + MapScreenblock * 0x800))

// The BIOS routines by the names GBA libraries give them.
#define SWI(name, number)                                                                          \
    static void name(const void *source, volatile void *destination)                               \
    {                                                                                              \
        register const void *r0 __asm__("r0") = source;                                            \
        register volatile void *r1 __asm__("r1") = destination;                                    \
        __asm__ volatile("swi " #number : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory");            \
    }
SWI(LZ77UnCompVram, 0x12)
SWI(HuffUnComp, 0x13)
SWI(RLUnCompVram, 0x15)

static void dma3Copy(const void *source, volatile void *destination, unsigned bytes)
{
    REG_DMA3SAD = (unsigned)source;
    REG_DMA3DAD = (unsigned)destination;
    REG_DMA3CNT = DMA_ENABLE | DMA_32 | bytes / 4;
}

static void load(int how, const void *source, volatile void *destination, unsigned bytes)
{
    if (how == LZ77)
        LZ77UnCompVram(source, destination);
    else if (how == RLE)
        RLUnCompVram(source, destination);
    else if (how == HUFF)
        HuffUnComp(source, destination);
    else
        dma3Copy(source, destination, bytes);
}

int main(void)
{
    REG_DISPCNT = 0x0080; // blank while loading
    load(PAL_LOAD, bgPal, pal_bg_mem, bgPalLen);
    load(TILES_LOAD, bgTiles, tile_mem, bgTilesLen);
    load(MAP_LOAD, bgMap, se_mem, bgMapLen);
    REG_BG0CNT =
        (unsigned short)(MapScreenblock << 8 | BG_SCREEN_SIZE << 14 | (BG_BPP == 8 ? 0x0080 : 0));
    REG_DISPCNT = 0x0100; // mode 0, BG0
    for (;;) {
    }
}
