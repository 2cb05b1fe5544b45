// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Shows one exported background and scrolls it with the d-pad when it is larger than the screen.
// Everything about the data comes from the exported header: text mode 0 on BG0 or affine mode 1
// on BG2, 8-bit or 4-bit tiles, plain or BIOS-compressed streams, screenblock or flat map.
// export.h, written by the build, includes the exported header and names its prefixes:
// EXPORT_NAME (bg for bgTiles, ...) and EXPORT_CONSTANTS (BG_ for BG_WIDTH, ...).
#include "export.h"

#define PASTE_(a, b) a##b
#define PASTE(a, b) PASTE_(a, b)
#define NAMED(suffix) PASTE(EXPORT_NAME, suffix)
#define CONSTANT(suffix) PASTE(EXPORT_CONSTANTS, suffix)

// The export's names as this program calls them.
#define ExportTilesLen NAMED(TilesLen)
#define ExportMapLen NAMED(MapLen)
#define ExportPalLen NAMED(PalLen)
#define ExportTiles NAMED(Tiles)
#define ExportMap NAMED(Map)
#define ExportPal NAMED(Pal)
#define ExportPictureWidth CONSTANT(WIDTH)
#define ExportPictureHeight CONSTANT(HEIGHT)
#define ExportMapWidth CONSTANT(MAP_WIDTH)
#define ExportMapHeight CONSTANT(MAP_HEIGHT)
#define ExportTileOffset CONSTANT(TILE_OFFSET)
#define ExportBpp CONSTANT(BPP)
#define ExportAffine CONSTANT(AFFINE)
#define ExportMapFlat CONSTANT(MAP_FLAT)
#define ExportScreenSize CONSTANT(SCREEN_SIZE)
#define ExportTilesCompression CONSTANT(TILES_COMPRESSION)
#define ExportMapCompression CONSTANT(MAP_COMPRESSION)
#define ExportPalCompression CONSTANT(PAL_COMPRESSION)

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

// BIOS stream types; Huffman's low nibble is its symbol size.
#define CompressionLz77 0x10
#define CompressionRle 0x30
#define IsHuffman(type) (((type)&0xF0) == 0x20)

// A flat map is streamed: the part under the screen is rewritten into a 32 x 32 map that wraps,
// which holds the 31 x 21 cells that a scrolled screen touches.
#define WindowCells 32

#define MapEntryBytes (ExportAffine ? 1 : 2)
#define MapBytes (ExportMapWidth * ExportMapHeight * MapEntryBytes)

#if ExportMapFlat
#define MapScreenBytes (WindowCells * WindowCells * MapEntryBytes)
#else
#define MapScreenBytes MapBytes
#endif
// The map goes to the last screenblocks, below it the tiles from character block 0.
#define MapScreenblock (32 - (MapScreenBytes + ScreenblockBytes - 1) / ScreenblockBytes)
#define MapVram (VRAM + MapScreenblock * ScreenblockBytes)

#if ExportMapFlat && ExportMapCompression
// A compressed flat map is decoded once into EWRAM and streamed from there.
static unsigned short flatMapBuffer[(MapBytes + 1) / 2]
    __attribute__((section(".ewram"), aligned(4)));
#endif

// BIOS decompression: r0 the stream, which begins with its 4-byte header (type, 24-bit decoded
// size), r1 the destination. The VRAM variants (0x12, 0x15) write halfwords, so they drop the
// last byte of an odd size; the WRAM variants (0x11, 0x14) write bytes, which VRAM does not take.
// Huffman (0x13) writes whole words anywhere.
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
BIOS_DECODER(huffUnComp, 0x13)

// Puts a stream of the given type into VRAM or palette RAM: plain data is copied in halfwords
// (neither takes byte writes), compressed data decoded by the BIOS.
static void unpackToVram(const void *source, volatile void *destination, unsigned plainBytes,
                         unsigned type)
{
    if (type == CompressionLz77) {
        lz77UnCompVram(source, destination);
    } else if (type == CompressionRle) {
        rleUnCompVram(source, destination);
    } else if (IsHuffman(type)) {
        huffUnComp(source, destination);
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

#if ExportMapFlat
static const void *flatMap(void)
{
#if ExportMapCompression
    return flatMapBuffer;
#else
    return ExportMap;
#endif
}

// One entry of the wrapping window; affine entries are bytes, written as half of a halfword.
static void putWindowEntry(int x, int y, unsigned entry)
{
    if (ExportAffine) {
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
            if (cx < ExportMapWidth && cy < ExportMapHeight)
                entry = ExportAffine ? bytes[cy * ExportMapWidth + cx]
                                     : entries[cy * ExportMapWidth + cx];
            putWindowEntry(cx % WindowCells, cy % WindowCells, entry);
        }
    }
}
#endif

static void showAt(int scrollX, int scrollY)
{
#if ExportMapFlat
    streamWindow(scrollX, scrollY);
#endif
    if (ExportAffine) {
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

    unpackToVram(ExportPal, (volatile void *)PALRAM_BG, ExportPalLen, ExportPalCompression);
    unpackToVram(ExportTiles,
                 (volatile void *)(VRAM + CharBlock * 0x4000u + ExportTileOffset * ExportBpp * 8u),
                 ExportTilesLen, ExportTilesCompression);
#if ExportMapFlat && ExportMapCompression == CompressionLz77
    lz77UnCompWram(ExportMap, flatMapBuffer);
#elif ExportMapFlat && ExportMapCompression == CompressionRle
    rleUnCompWram(ExportMap, flatMapBuffer);
#elif ExportMapFlat && IsHuffman(ExportMapCompression)
    huffUnComp(ExportMap, flatMapBuffer);
#elif !ExportMapFlat
    unpackToVram(ExportMap, (volatile void *)MapVram, MapBytes, ExportMapCompression);
#endif

    // The map's size code: a flat map is shown through the 32 x 32 window (affine code 1).
    const unsigned sizeCode = ExportMapFlat ? (ExportAffine ? 1 : 0) : ExportScreenSize;
    const unsigned control = CharBlock << BG_CBB_SHIFT | MapScreenblock << BG_SBB_SHIFT |
                             sizeCode << BG_SIZE_SHIFT |
                             (ExportMapFlat && ExportAffine ? BG_WRAP : 0);
    if (ExportAffine) {
        REG_BG2CNT = (unsigned short)control; // affine backgrounds always have 8-bit tiles
        REG_BG2PA = 0x100;
        REG_BG2PB = 0;
        REG_BG2PC = 0;
        REG_BG2PD = 0x100;
    } else {
        REG_BG0CNT = (unsigned short)(control | (ExportBpp == 8 ? BG_8BPP : 0));
    }

    const int maxX = ExportPictureWidth > ScreenWidth ? ExportPictureWidth - ScreenWidth : 0;
    const int maxY = ExportPictureHeight > ScreenHeight ? ExportPictureHeight - ScreenHeight : 0;
    int x = 0;
    int y = 0;
    showAt(x, y);
    waitForVBlank();
    REG_DISPCNT = ExportAffine ? DCNT_MODE1 | DCNT_BG2 : DCNT_MODE0 | DCNT_BG0;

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
