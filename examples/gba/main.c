// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Shows one exported background and scrolls it with the d-pad when it is larger than the screen.
// Everything about the data comes from the exported header: text mode 0 on BG0 or affine mode 1
// on BG2, 8-bit or 4-bit tiles, plain or BIOS-compressed streams, screenblock or flat map.
#include "bg.h"

#define ScreenWidth 240
#define ScreenHeight 160
#define ScrollStep 2

#define REG16(address) (*(volatile unsigned short *)(address))
#define REG32(address) (*(volatile unsigned int *)(address))
#define REG_DISPCNT REG16(0x04000000)
#define REG_VCOUNT REG16(0x04000006)
#define REG_BG0CNT REG16(0x04000008)
#define REG_BG2CNT REG16(0x0400000C)
#define REG_BG0HOFS REG16(0x04000010)
#define REG_BG0VOFS REG16(0x04000012)
#define REG_BG2PA REG16(0x04000020)
#define REG_BG2PB REG16(0x04000022)
#define REG_BG2PC REG16(0x04000024)
#define REG_BG2PD REG16(0x04000026)
#define REG_BG2X REG32(0x04000028)
#define REG_BG2Y REG32(0x0400002C)
#define REG_KEYINPUT REG16(0x04000130)
#define REG_WAITCNT REG16(0x04000204)

#define DCNT_MODE0 0x0000
#define DCNT_MODE1 0x0001
#define DCNT_BLANK 0x0080
#define DCNT_BG0 0x0100
#define DCNT_BG2 0x0400

#define BG_CBB_SHIFT 2
#define BG_8BPP 0x0080
#define BG_SBB_SHIFT 8
#define BG_WRAP 0x2000
#define BG_SIZE_SHIFT 14

// KEYINPUT bits read 0 while the key is down.
#define KEY_RIGHT 0x0010
#define KEY_LEFT 0x0020
#define KEY_UP 0x0040
#define KEY_DOWN 0x0080

#define VRAM 0x06000000u
#define PALRAM_BG 0x05000000u
#define ScreenblockBytes 2048u
#define CharBlock 0

// Cartridge ROM at 3 wait states for the first access and 1 for the next, with the prefetch
// buffer: what common cartridges allow, and fast enough to stream a map within the vertical blank.
#define WaitcntFastRom 0x4317

#define CompressionLz77 0x10
#define CompressionRle 0x30

// A flat map is streamed: the part under the screen is rewritten into a 32 x 32 map that wraps,
// which holds the 31 x 21 cells that a scrolled screen touches.
#define WindowCells 32

#define MapEntryBytes (bgAffine ? 1 : 2)
#define MapBytes (bgMapWidth * bgMapHeight * MapEntryBytes)

#if bgMapFlat
#define MapScreenBytes (WindowCells * WindowCells * MapEntryBytes)
#else
#define MapScreenBytes MapBytes
#endif
// The map goes to the last screenblocks, below it the tiles from character block 0.
#define MapScreenblock (32 - (MapScreenBytes + ScreenblockBytes - 1) / ScreenblockBytes)
#define MapVram (VRAM + MapScreenblock * ScreenblockBytes)

#if bgMapFlat && bgCompression
// A compressed flat map is decoded once into EWRAM and streamed from there.
static unsigned short flatMapBuffer[(MapBytes + 1) / 2]
    __attribute__((section(".ewram"), aligned(4)));
#endif

// BIOS decompression: r0 the stream, which begins with its 4-byte header (type, 24-bit decoded
// size), r1 the destination. The VRAM variants (0x12, 0x15) write halfwords, so they drop the
// last byte of an odd size; the WRAM variants (0x11, 0x14) write bytes, which VRAM does not take.
#define BIOS_DECODER(name, number)                                                                 \
    __attribute__((unused)) static void name(const void *source, volatile void *destination)       \
    {                                                                                              \
        register const void *r0 __asm__("r0") = source;                                            \
        register volatile void *r1 __asm__("r1") = destination;                                    \
        __asm__ volatile("swi " #number : "+r"(r0), "+r"(r1) : : "r2", "r3", "memory");            \
    }
BIOS_DECODER(lz77UnCompWram, 0x11)
BIOS_DECODER(lz77UnCompVram, 0x12)
BIOS_DECODER(rleUnCompWram, 0x14)
BIOS_DECODER(rleUnCompVram, 0x15)

// Puts a stream into VRAM: plain data is copied in halfwords (VRAM takes no byte writes),
// compressed data decoded by the BIOS.
static void unpackToVram(const void *source, volatile void *destination, unsigned plainBytes)
{
    if (bgCompression == CompressionLz77) {
        lz77UnCompVram(source, destination);
    } else if (bgCompression == CompressionRle) {
        rleUnCompVram(source, destination);
    } else {
        const unsigned short *from = source;
        volatile unsigned short *to = destination;
        for (unsigned i = 0; i < plainBytes / 2; ++i)
            to[i] = from[i];
    }
}

static void waitForVBlank(void)
{
    while (REG_VCOUNT >= ScreenHeight) {
    }
    while (REG_VCOUNT < ScreenHeight) {
    }
}

#if bgMapFlat
static const void *flatMap(void)
{
#if bgCompression
    return flatMapBuffer;
#else
    return bgMap;
#endif
}

// One entry of the wrapping window; affine entries are bytes, written as half of a halfword.
static void putWindowEntry(int x, int y, unsigned entry)
{
    if (bgAffine) {
        unsigned offset = (unsigned)(y * WindowCells + x);
        volatile unsigned short *pair = (volatile unsigned short *)(MapVram + (offset & ~1u));
        *pair = (offset & 1) ? (unsigned short)((*pair & 0x00FF) | entry << 8)
                             : (unsigned short)((*pair & 0xFF00) | entry);
    } else {
        ((volatile unsigned short *)MapVram)[y * WindowCells + x] = (unsigned short)entry;
    }
}

// Writes every cell that the screen at scroll position (x, y) shows; cells outside the picture
// get entry 0.
static void streamWindow(int scrollX, int scrollY)
{
    const unsigned char *bytes = flatMap();
    const unsigned short *entries = flatMap();
    for (int cy = scrollY / 8; cy <= (scrollY + ScreenHeight - 1) / 8; ++cy) {
        for (int cx = scrollX / 8; cx <= (scrollX + ScreenWidth - 1) / 8; ++cx) {
            unsigned entry = 0;
            if (cx < bgMapWidth && cy < bgMapHeight)
                entry = bgAffine ? bytes[cy * bgMapWidth + cx] : entries[cy * bgMapWidth + cx];
            putWindowEntry(cx % WindowCells, cy % WindowCells, entry);
        }
    }
}
#endif

static void showAt(int scrollX, int scrollY)
{
#if bgMapFlat
    streamWindow(scrollX, scrollY);
#endif
    if (bgAffine) {
        // Identity matrix; the reference point is the picture pixel at the screen's top-left,
        // in 20.8 fixed point.
        REG_BG2X = (unsigned)scrollX << 8;
        REG_BG2Y = (unsigned)scrollY << 8;
    } else {
        REG_BG0HOFS = (unsigned short)scrollX;
        REG_BG0VOFS = (unsigned short)scrollY;
    }
}

static int clamp(int value, int high)
{
    return value < 0 ? 0 : value > high ? high : value;
}

int main(void)
{
    REG_DISPCNT = DCNT_BLANK;
    REG_WAITCNT = WaitcntFastRom;

    {
        const unsigned short *from = bgPal;
        volatile unsigned short *to = (volatile unsigned short *)PALRAM_BG;
        for (unsigned i = 0; i < bgPalLen / 2; ++i)
            to[i] = from[i];
    }
    unpackToVram(bgTiles, (volatile void *)(VRAM + CharBlock * 0x4000u + bgTileOffset * bgBpp * 8u),
                 bgTilesLen);
#if bgMapFlat && bgCompression == CompressionLz77
    lz77UnCompWram(bgMap, flatMapBuffer);
#elif bgMapFlat && bgCompression == CompressionRle
    rleUnCompWram(bgMap, flatMapBuffer);
#elif !bgMapFlat
    unpackToVram(bgMap, (volatile void *)MapVram, MapBytes);
#endif

    // The map's size code: a flat map is shown through the 32 x 32 window (affine code 1).
    const unsigned sizeCode = bgMapFlat ? (bgAffine ? 1 : 0) : bgScreenSize;
    const unsigned control = CharBlock << BG_CBB_SHIFT | MapScreenblock << BG_SBB_SHIFT |
                             sizeCode << BG_SIZE_SHIFT | (bgMapFlat && bgAffine ? BG_WRAP : 0);
    if (bgAffine) {
        REG_BG2CNT = (unsigned short)control; // affine backgrounds always have 8-bit tiles
        REG_BG2PA = 0x100;
        REG_BG2PB = 0;
        REG_BG2PC = 0;
        REG_BG2PD = 0x100;
    } else {
        REG_BG0CNT = (unsigned short)(control | (bgBpp == 8 ? BG_8BPP : 0));
    }

    const int maxX = bgWidth > ScreenWidth ? bgWidth - ScreenWidth : 0;
    const int maxY = bgHeight > ScreenHeight ? bgHeight - ScreenHeight : 0;
    int x = 0;
    int y = 0;
    showAt(x, y);
    waitForVBlank();
    REG_DISPCNT = bgAffine ? DCNT_MODE1 | DCNT_BG2 : DCNT_MODE0 | DCNT_BG0;

    for (;;) {
        waitForVBlank();
        const unsigned keys = ~REG_KEYINPUT;
        const int newX = clamp(
            x + (keys & KEY_RIGHT ? ScrollStep : 0) - (keys & KEY_LEFT ? ScrollStep : 0), maxX);
        const int newY =
            clamp(y + (keys & KEY_DOWN ? ScrollStep : 0) - (keys & KEY_UP ? ScrollStep : 0), maxY);
        if (newX != x || newY != y) {
            x = newX;
            y = newY;
            showAt(x, y);
        }
    }
}
