// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The quantizer state: one picture cut into 8x8 cells, the tileset and map being built from it,
// and the palette. Every phase of a conversion is a member of VectorQuant and works on this state
// in place; the windows, the command line and the writers read it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

struct TVQPixel
{
    uint8_t R;
    uint8_t G;
    uint8_t B;
    // Picture and tileset pixels: 1 counts as colour, 0 is background. Finished tileset pixels:
    // the palette index. Palette entries: 1 movable, 0 fixed. Averages: majority of the flags.
    uint8_t Flag;

    friend bool operator==(const TVQPixel &, const TVQPixel &) = default;
};
static_assert(sizeof(TVQPixel) == 4, "TVQPixel is four bytes R, G, B, Flag");

constexpr int TileSize = 8;
constexpr int TilePixels = TileSize * TileSize;

// 64 pixels, index 8 * row + column. Index XOR 7 mirrors left-right, XOR 56 top-bottom.
using TVQTile = std::array<TVQPixel, TilePixels>;
static_assert(sizeof(TVQTile) == 4 * TilePixels);

// Map entry: tileset index in the low 24 bits, mirror bits above it, and in the 16-colour modes
// the palette number in the top four bits (zero in the 256-colour modes).
constexpr uint32_t FlipH = 0x04000000;
constexpr uint32_t FlipV = 0x08000000;
constexpr uint32_t FlipMask = FlipH | FlipV;
constexpr uint32_t MapIndexMask = 0x00FFFFFF;
constexpr int MapPaletteShift = 28;
constexpr uint32_t MapPaletteMask = 0xF0000000;

// The pixel index XOR that shows a tile in the orientation of a flip part.
constexpr int flipXor(uint32_t flip)
{
    return ((flip & FlipH) ? 7 : 0) | ((flip & FlipV) ? 56 : 0);
}

// Pixel k of a cell whose map entry is entry, as drawn: the tile's pixel in the entry's
// orientation. In the 16-colour modes a finished tile may be drawn with another palette than its
// own (tiles with the same indices are stored once): the pixel is then that palette's entry of
// the same index, whose number it carries in Flag.
template <typename Palette>
inline TVQPixel mappedPixel(const TVQTile &tile, uint32_t entry, int k, bool sixteenColors,
                            const Palette &palette)
{
    TVQPixel p = tile[size_t(k ^ flipXor(entry))];
    const uint32_t number = entry >> MapPaletteShift;
    if (sixteenColors && uint32_t(p.Flag >> 4) != number) {
        const uint8_t index = uint8_t(number << 4 | (p.Flag & 0x0F));
        p = palette[index];
        p.Flag = index;
    }
    return p;
}

constexpr int HistogramSize = 32768;
constexpr int PaletteSize = 256;
constexpr int SubPaletteSize = 16; // entries of one palette in the 16-colour modes
constexpr uint32_t MaxSubPalettes = 16;

// Histogram index of a colour: the top five bits of red, green and blue as R5*1024 + G5*32 + B5.
constexpr uint32_t colorKey(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t(r & 0xF8) << 7) | (uint32_t(g & 0xF8) << 2) | (uint32_t(b & 0xF8) >> 3);
}

// Tile modes, as the settings window numbers them. The two 16-colour modes draw each tile with
// one of up to 16 palettes of 16 entries; their tiles may be mirrored as in TileMode256.
constexpr uint8_t TileMode16Slow = 0;
constexpr uint8_t TileMode16Fast = 1;
constexpr uint8_t TileMode256 = 2;       // mirrored matches allowed
constexpr uint8_t TileMode256Affine = 3; // never mirrored

constexpr bool isSixteenColorMode(uint8_t tileMode)
{
    return tileMode == TileMode16Slow || tileMode == TileMode16Fast;
}

struct TVQSettings
{
    uint32_t NumTiles = 0;
    bool ReserveBlank = false;
    uint8_t TileMode = TileMode256;
    uint32_t NumColors = 0;
    bool Dither = false;
    bool PreserveBackground = false;
    TVQPixel BackgroundColor{0, 0, 0, 0};
    std::vector<TVQTile> ImageTiles;      // one per cell, row-major
    std::vector<TVQPixel> ImageAverages;  // per cell: truncated mean colour, majority flag
    std::vector<uint8_t> TileWeights;     // per cell: enhancement level 0..7, weight 2^level
    std::vector<TVQTile> Tileset;
    std::vector<TVQPixel> TilesetAverages;
    int32_t ImageTileCount = 0;
    std::vector<uint32_t> TileMap;
    int32_t TilesAcross = 0;
    int32_t TilesDown = 0;
    std::array<TVQPixel, PaletteSize> Palette{};
};

// An allocator that leaves the elements made without a value as they are, for buffers that are
// written whole right after they are made: they do not pay for zeros first, nor fault all their
// pages in on the thread that makes them.
template <typename T> struct UnfilledAllocator : std::allocator<T>
{
    using std::allocator<T>::allocator;
    template <typename U> struct rebind
    {
        using other = UnfilledAllocator<U>;
    };
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using RasterWords = std::vector<uint16_t, UnfilledAllocator<uint16_t>>;

// The low bits of a raster's words (Raster15::lowBits), nine bits a pixel instead of sixteen:
// the top eight in a byte and the last one in a plane of bits. What a quantizer keeps of them.
class PackedLowBits
{
public:
    PackedLowBits() = default;
    // Packs low, one for each pixel, on up to `threads` threads. Throws std::bad_alloc.
    PackedLowBits(const RasterWords &low, int threads);

    bool empty() const { return m_high.empty(); }
    size_t size() const { return m_high.size(); }
    // Pixel i's low bits, laid out 0000000RRRGGGBBB as in Raster15::lowBits.
    uint16_t operator[](size_t i) const
    {
        return uint16_t(unsigned(m_high[i]) << 1 | unsigned(m_last[i / 64] >> (i % 64) & 1));
    }

private:
    std::vector<uint8_t, UnfilledAllocator<uint8_t>> m_high;
    std::vector<uint64_t, UnfilledAllocator<uint64_t>> m_last;
};

// A picture reduced to 15-bit colour: width and height multiples of 8, rows top first, each word
// laid out 0RRRRRGGGGGBBBBB (bit 15 ignored).
struct Raster15
{
    int width = 0;
    int height = 0;
    RasterWords words;
    // Per word, the three bits of each channel below its five as the picture file holds them,
    // laid out 0000000RRRGGGBBB, so that words and low bits give the file's 8-bit channels.
    // Empty for a raster made from 15-bit colours: its file colours are the words widened.
    RasterWords lowBits;

    Raster15() = default;
    Raster15(int w, int h) : width(w), height(h), words(size_t(w) * size_t(h), 0) {}
    // The words left unwritten, for a decoder that writes every one of them.
    struct Unfilled
    {
    };
    Raster15(int w, int h, Unfilled) : width(w), height(h), words(size_t(w) * size_t(h)) {}
    const uint16_t *row(int y) const { return words.data() + size_t(y) * size_t(width); }
    uint16_t *row(int y) { return words.data() + size_t(y) * size_t(width); }
    // Row y of lowBits, which must have a word's worth.
    uint16_t *lowBitsRow(int y) { return lowBits.data() + size_t(y) * size_t(width); }
};

// What the tile passes of a quantizer did since its job was set up: how many cells each way of the
// search took and which term bounded the reaches they left (only while counting is on, which
// costs the search about 1%), and how the entries were summed. The figures do not change any
// result; the tests read them to see that a case reaches the shortcut it is for.
struct TilePassCounters
{
    uint64_t wholeSearches = 0;       // cells searched with every entry
    uint64_t stayedSearches = 0;      // cells whose entry was not made again
    uint64_t withinReachSearches = 0; // cells whose entry was made again, still within reach
    uint64_t atReach = 0;             // of those, cells whose distance is the reach itself
    uint64_t pastReach = 0;           // cells searched whole, one past the reach
    uint64_t gateTies = 0;            // entries let through with an estimate equal to the best
    uint64_t reachFromOutside = 0;    // reaches set by the entries left out of the list
    uint64_t changedOutside = 0;      // changed searches whose left-out entries bound the reach
                                      // below the last one
    uint64_t reachFromTurnedAway = 0; // reaches set by an estimate the gate turned away
    uint64_t keptEntries = 0;         // entries whose cells and centroid stayed
    uint64_t resummedEntries = 0;     // entries summed from their last sums
    uint64_t entriesInPieces = 0;     // entries summed in pieces on several threads
    uint64_t flagBounded = 0;         // distances left out: the flags alone reach the best

    TilePassCounters &operator+=(const TilePassCounters &o);
};

struct TilePassWorkspace;
// Owns a quantizer's tile pass workspace. A copy of a quantizer starts without one: its next
// pass searches every cell, with the same result.
class TilePassWorkspaceHolder
{
public:
    TilePassWorkspaceHolder() = default;
    TilePassWorkspaceHolder(const TilePassWorkspaceHolder &other) : m_counting(other.m_counting) {}
    TilePassWorkspaceHolder &operator=(const TilePassWorkspaceHolder &other)
    {
        reset();
        m_counting = other.m_counting;
        return *this;
    }
    TilePassWorkspaceHolder(TilePassWorkspaceHolder &&) noexcept = default;
    TilePassWorkspaceHolder &operator=(TilePassWorkspaceHolder &&) noexcept = default;

    // The workspace, made on first use.
    TilePassWorkspace &get();
    // Frees it; the counters stay.
    void release() { m_workspace.reset(); }
    // Frees it, counters and all.
    void reset()
    {
        release();
        m_counters = TilePassCounters{};
    }
    TilePassCounters &counters() { return m_counters; }
    const TilePassCounters &counters() const { return m_counters; }
    bool counting() const { return m_counting; }
    void setCounting(bool on) { m_counting = on; }

private:
    struct Free
    {
        void operator()(TilePassWorkspace *w) const;
    };
    std::unique_ptr<TilePassWorkspace, Free> m_workspace;
    TilePassCounters m_counters;
    bool m_counting = false;
};

class VectorQuant
{
public:
    TVQSettings VQSettings;

    uint32_t LastTile = 0;    // highest tileset index in use during the tile passes
    uint32_t MapChanges = 0;  // last pass: weighted map changes, or moved palette entries
    uint32_t Reallocated = 0; // last pass: entries re-seeded
    uint32_t LastColor = 0;   // highest palette index in use
    std::array<uint32_t, HistogramSize> ColorHistogram{};
    uint32_t TotalWeight = 0; // sum of 2^level over all cells

    // Called by the tile passes and map finalization about NumTiles times per sweep (and by
    // RefineTilesToFileColors between its steps), so that the caller can keep its windows
    // alive. Its result says whether the user asked to stop; only the tile pass honours it.
    // Without a hook nothing is pumped.
    using PumpHook = std::function<bool()>;
    void setPumpHook(PumpHook hook) { m_pump = std::move(hook); }

    // Worker threads of the job's phases; 0 means one per core.
    void setThreadCount(int threads) { m_threads = threads; }
    int threadCount() const { return m_threads; }
    // The threads a phase of the job on `cells` cells (the loaded picture's by default) uses:
    // a thread count asked for as it is; one per core, but no more than one thread for every
    // CellsPerThread cells. Each thread beyond the first costs a few milliseconds of processor
    // time over a job, in its start and its waits at every step: a screen of 600 cells took
    // 0.8 of one thread's time on nine threads for 2.4 times its processor time, and on two
    // 0.95 of it for 1.2 to 1.3 times; a 256 x 256 picture was as quick on four threads as on
    // fifteen, for half their processor time. Results are the same for any count.
    // After the job's tile passes, either count is held to what the last of them took (their
    // work measured, see TilePass::limitThreads): the steps after them are short beside the
    // passes, and a small picture's helpers then sleep through them instead of looking for the
    // next job.
    static constexpr int CellsPerThread = 256;
    int jobThreads(int64_t cells = -1) const;
    // The same without the tile passes' limit, for the tile passes themselves.
    int cellThreads(int64_t cells = -1) const;

    // How picture colours become console colours. Off (the default): loading keeps the top five
    // bits of each channel. On: each channel loads as the console value nearest to it under the
    // console's widening, the background colour is snapped the same way, and a job ends with
    // CentrePaletteColors. Turning it either way while the picture fields are still as
    // LoadTiles made them loads them again from the kept picture under the new rule.
    void setNearestColors(bool nearest);
    bool nearestColors() const { return m_nearest; }
    // A channel of a colour as a picture pixel of that colour holds it after loading.
    uint8_t loadedChannel(uint8_t v) const;

    // Rebuilds the picture fields from a raster whose sides are multiples of 8. Throws
    // std::bad_alloc when memory runs short; the previous picture is then left as it was.
    void LoadTiles(const Raster15 &raster);
    // The same, keeping the raster's words instead of a copy of them (a large picture's peak
    // memory is then the raster and the cells, not a second raster too).
    void LoadTiles(Raster15 &&raster);
    // For a caller that runs one job on each picture it loads and needs the kept picture only
    // for the job's own figures (the command line). On, LoadTiles under the truncating rule
    // keeps no words while ImageTiles still holds their colours: RenderMappedImage, or a change
    // of rule, makes them again from the cells before it changes them. Until then the PSNR
    // figures and RecommendLoadedTileCount see no kept picture (and a cell changed by hand
    // before then changes the kept picture with it). Every result and every figure
    // after the job is the same as with it off (the default). The words are two bytes a pixel,
    // half of what the cells take.
    void setLeanPicture(bool lean) { m_leanPicture = lean; }
    // Prepares one job from the settings fields and the picture fields.
    void InitQuantizer();

    void QuantizeTilesPass();
    const TilePassCounters &tilePassCounters() const { return m_tilePass.counters(); }
    // Makes the tile search keep all of its counters from now on (copies of the quantizer too).
    void setTilePassCounting(bool on) { m_tilePass.setCounting(on); }
    void FinalizeMap();
    void QuantizePalettePass();
    void FinalizePalette();
    uint32_t RecommendTileCount();
    // The same for the picture as LoadTiles made it, whatever jobs have since rendered over
    // ImageTiles (RecommendTileCount's figure where the picture fields were not made by
    // LoadTiles or no longer have its shape).
    uint32_t RecommendLoadedTileCount();

    // Overwrites every cell of ImageTiles with the tile its map entry names, drawn as
    // mappedPixel draws it, and recomputes the cells' average colours from the new tiles.
    void RenderMappedImage();

    // PSNR in dB of ImageTiles against the picture as LoadTiles made it: red, green and blue of
    // every pixel, both widened by Expand5To8; infinity when they are equal. None when the
    // picture fields were not made by LoadTiles or no longer have its shape.
    std::optional<double> loadedPicturePsnr() const;
    // The same against the picture as its file holds it (the raster's words with their low
    // bits): what a user compares the result with. None where loadedPicturePsnr gives none.
    std::optional<double> filePicturePsnr() const;
    // The same over cells firstCell..firstCell + cellCount - 1 alone (one picture of several
    // loaded as one set of cells); none also when the range leaves the picture.
    std::optional<double> filePicturePsnr(size_t firstCell, size_t cellCount) const;
    // Frees the picture as LoadTiles made it, so that the PSNR figures give none from then
    // on: for a caller that has its job's figure and wants no further one.
    void forgetLoadedPicture();

    // After palette finalization (either kind of mode): every movable palette entry that draws
    // a pixel becomes the console colour nearest to the mean of the file colours of the picture
    // pixels it draws, each counted 2^level of its cell, and the finished tileset pixels take
    // their entries' new colours. The indices stay. Nothing changes without the kept picture.
    // Returns whether an entry moved.
    bool CentrePaletteColors();

    // The first `tiles` tileset entries with each pixel at the mean of the file colours of the
    // picture pixels it draws through the map, each counted 2^level of its cell, rounded to
    // 8-bit values and flagged 1; with a kept background, background (flag 0) where that is at
    // least half of its weight. A pixel that draws none and a reserved blank entry keep the
    // entry's colour. The colours that nearest colours quantize the tileset from. Empty
    // without the kept picture.
    std::vector<TVQTile> fileMeanTiles(uint32_t tiles) const;

    // After palette finalization in the 256-colour modes, with nearest colours and the kept
    // picture: each cell takes the finished tile, in the orientations the mode allows, that
    // draws its file colours best by the tile distance (strictly better than its own only),
    // and each entry no cell takes any more becomes the entry of one of the cells drawn worst
    // (of those that share their entry), its colours to be quantized again. Returns the cells
    // that changed entry.
    uint32_t RemapToFileColors();

    // After map finalization in the 256-colour modes with nearest colours and the kept picture:
    // the tiles and the map made again on the file's colours by the tile distance, rounds of
    // each cell to its nearest entry and each entry to the mean of its cells, between which the
    // entries of least use move into the clusters that cost most, splitting them. The rounds
    // (RefineRounds at most) end when the sum of the cells' distances stops falling; the best
    // map is kept, its entries end at the console colours nearest to their means, and the
    // colour histogram is made from them.
    void RefineTilesToFileColors();
    static constexpr int RefineRounds = 8;

    // Sets every enhancement level to 0.
    void ResetEnhancements();

    // The palette routines, public for their tests.
    void SortPaletteByGreen(uint32_t lo, uint32_t hi);
    void SortPaletteByBrightness(uint32_t lo, uint32_t hi);
    uint32_t NearestOtherEntry(uint32_t i) const;
    void DiffuseError(TVQPixel &pixel, int er, int eg, int eb, int weight) const;
    // The dither step for the k-th pixel of a tile in serpentine order, whose colour x is drawn
    // with the colour entry: the difference goes to the pixels ahead inside the tile.
    void DiffuseTileError(TVQTile &tile, int k, const TVQPixel &x, const TVQPixel &entry) const;
    // Palette finalization's dither step: as above for palette entry index, where a preserved
    // background (entry 0) passes no error on.
    void DiffuseTileError(TVQTile &tile, int k, const TVQPixel &x, uint32_t index) const;
    // The first step of FinalizePalette: entries 0..LastColor widened to 8 bits, sorted by
    // brightness (a preserved background stays first), equal neighbours merged; sets LastColor
    // and NumColors.
    void PrepareFinalPalette();

    // Nearest palette entry to a colour, walking out from entry start in green order; the
    // distance to it is left in best. neighbourDistance[j] is the distance from entry j to its
    // nearest other entry.
    uint32_t NearestPaletteEntry(const TVQPixel &color, uint32_t start, uint32_t &best,
                                 const uint32_t *neighbourDistance) const;

private:
    // The plain versions of the tile pass and map finalization (engine/reference) pump too.
    friend void referenceQuantizeTilesPass(VectorQuant &);
    friend void referenceFinalizeMap(VectorQuant &);

    bool pump(); // true when the caller asked to stop
    // Cell t of the picture as LoadTiles makes it under the current colour rule; only while
    // keptPictureFits().
    TVQTile loadedTile(size_t t) const;
    // Cell t as the picture file holds it, flagged as loading flags it (background: the
    // loaded colour is a kept background colour); only while keptPictureFits().
    TVQTile fileTile(size_t t) const;
    // Cell t of the kept picture, each pixel pixel(word, packed low bits or nullptr, index).
    template <typename Pixel> TVQTile keptTile(size_t t, Pixel pixel) const;
    // The tiles with each pixel (of the entries after a reserved blank one) at the mean of the
    // file colours it draws in the cells that map names, rounded to 8-bit values; with a kept
    // background, background where that is at least half of its weight.
    std::vector<TVQTile> fileCentroids(const std::vector<uint32_t> &map,
                                       std::vector<TVQTile> tiles) const;
    // One move of RefineTilesToFileColors on a map and the means of its entries.
    void moveUnderusedEntries(std::vector<uint32_t> &map, std::vector<TVQTile> &means) const;

    // The cells of a raster's words and low bits (none: the words widened), rows of stride
    // words, loaded under the given rule into tiles and averages, which have a cell each.
    void loadCells(const uint16_t *words, const PackedLowBits *lowBits, size_t stride, bool nearest,
                   std::vector<TVQTile> &tiles, std::vector<TVQPixel> &averages) const;
    // Whether the picture as LoadTiles made it is still held, in the shape of the picture fields.
    bool keptPictureFits() const;
    // Makes the kept words again from ImageTiles, where a lean picture left them there.
    void restoreWordsFromTiles();
    template <typename Reference>
    std::optional<double> psnrAgainst(Reference reference, size_t firstCell,
                                      size_t cellCount) const;

    PumpHook m_pump;
    int m_threads = 0;
    int m_fedThreads = 0; // the last tile pass's measured thread count; 0 before any
    bool m_nearest = false;
    // The picture fields are as LoadTiles made them, under the rule m_loadedNearest.
    bool m_tilesAsLoaded = false;
    bool m_loadedNearest = false;

    // The picture as LoadTiles made it, for loadedPicturePsnr: a job quantizes ImageTiles in
    // place, and the next job in the windows starts from that result. The raster's words, rows
    // top first, m_loadedStride a row: half of what a pixel of ImageTiles takes.
    // With a lean picture the words are empty while m_wordsInTiles: ImageTiles holds them.
    RasterWords m_loadedWords;
    PackedLowBits m_loadedLowBits; // empty, or one for each word
    bool m_leanPicture = false;
    bool m_wordsInTiles = false;
    int32_t m_loadedStride = 0;
    int32_t m_loadedAcross = 0;
    int32_t m_loadedDown = 0;

    // Everything the tile passes keep from pass to pass (engine/tilepass.cpp): made by the first
    // pass, forgotten by LoadTiles, InitQuantizer and RenderMappedImage (they change the picture
    // tiles) and by FinalizeMap (the passes are over).
    TilePassWorkspaceHolder m_tilePass;
};
