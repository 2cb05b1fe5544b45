// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// One conversion job from the loaded picture to a finished tileset, map and palette: the order
// of the phases, the two loop stop rules, the progress value and the status texts. The windows
// and the command line both run it, each doing its own side through a JobObserver.
#pragma once

#include "engine/earlierresult.h"
#include "engine/givenpalette.h"
#include "engine/palettepass.h"
#include "engine/vectorquant.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the user chose, as the settings window or the command line holds it.
struct JobSettings
{
    uint32_t numTiles = 512;
    bool reserveBlank = false;
    uint8_t tileMode = TileMode256;
    uint32_t numColors = 256;
    bool dither = false;
    bool preserveBackground = false;
    TVQPixel backgroundColor{0, 0, 0, 0}; // as chosen: the job snaps it to a loaded colour
    // Picture and palette colours at the console colours nearest to them
    // (VectorQuant::setNearestColors); off, loading keeps the top five bits of each channel.
    bool nearestColors = false;
    // The palette imposed instead of made (none: made from the picture).
    std::shared_ptr<const GivenPalette> givenPalette;
    // An earlier result built on: its tiles first and its palette; numTiles then counts the new
    // tiles, and 0 makes a map from the earlier tiles alone.
    std::shared_ptr<const EarlierResult> earlier;
    // The 16-colour modes: the bank of the first palette (see placePaletteBanks).
    uint32_t paletteBase = 0;
};

// The background colour of a platform colour value 0x00BBGGRR, as the windows' colour panel and
// the command line's --background give it.
constexpr TVQPixel backgroundOfColorValue(uint32_t value)
{
    return TVQPixel{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), 0};
}

// The answer to a job in no tile mode the program has: the windows show it for GO with no mode
// selected, the command line for a job that RunConversionJob refuses. The text is the one the
// program has always shown there, from before it converted the 16-colour modes.
inline constexpr const char *RefusedModeText = "16-Color not supported yet.";

inline bool isTileModeAccepted(uint8_t tileMode)
{
    return tileMode <= TileMode256Affine;
}

struct TilePassReport
{
    uint32_t pass = 0;
    uint32_t lastTile = 0;
    uint32_t mapChanges = 0;
    uint32_t reallocated = 0;
    uint32_t score = 0;
    uint32_t progressValue = 0; // 0..10000 and beyond; a bar shows at most its maximum
    std::string text;           // the status text of the pass
};

struct JobResult;

// The caller's side of a job. Every hook has a default that does nothing.
class JobObserver
{
public:
    virtual ~JobObserver() = default;

    // The quantizer is set up (NumTiles holds the clamped budget); no pass has run.
    virtual void jobStarted() {}
    // Called from inside the tile passes and map finalization, and once between them, to keep
    // the caller alive. Returns whether the user asked to stop.
    virtual bool pumpEvents() { return false; }
    virtual bool stopRequested() { return false; }
    // The user asked to stop and not to build a map: the job is dropped.
    virtual bool abandonRequested() { return false; }
    virtual void clearStopRequest() {}
    // The time the caller has so far spent waiting for the user inside pumpEvents (a question
    // on the screen, say), in milliseconds: the job's times leave it out.
    virtual int64_t waitedForUserMs() const { return 0; }
    virtual void tilePassFinished(const TilePassReport &) {}
    virtual void tilePassesFinished() {}
    virtual void statusChanged(const std::string &) {}
    virtual void mapFinalized() {}
    virtual void palettePassFinished(const PalettePassReport &) {}
    virtual void paletteFinalized() {}
    // ImageTiles were rebuilt from the map and tileset (after the map, then after the palette).
    virtual void imageRendered() {}
    virtual void jobAbandoned() {}
    // The result is complete: the outcome Done, the counts, the DONE! text and the PSNR.
    virtual void jobDone(const JobResult &) {}
};

enum class JobOutcome { Refused, Abandoned, Done };

struct JobResult
{
    JobOutcome outcome = JobOutcome::Refused;
    std::vector<TilePassReport> tilePasses;
    std::vector<PalettePassReport> palettePasses;
    uint32_t tilesUsed = 0;         // NumTiles after map finalization
    uint32_t colorsBeforeMerge = 0; // LastColor + 1 before palette finalization
    uint32_t colorsUsed = 0;        // NumColors after palette finalization
    std::string doneText;
    // A finished job's picture against the picture as its file holds it
    // (VectorQuant::filePicturePsnr).
    std::optional<double> psnr;
};

// Runs one whole job on the loaded picture. The tile budget is clamped to 2..the cell count (2
// wins), the colour budget to 2..256 (in the 16-colour modes it counts palettes, 1..16, and the
// background colour is always kept), and the background colour snapped to what a picture pixel
// of that colour holds. The picture is loaded again first where the settings' colour rule
// differs from the one it was loaded with and it is still as loaded. Refuses a tile mode outside 0..3 without changing anything.
JobResult RunConversionJob(VectorQuant &vq, const JobSettings &settings, JobObserver &observer);

// The rules of the job, public for their tests (the palette passes' score is with the passes,
// in engine/palettepass.h).
namespace jobrules {

// Convergence score after a tile pass.
uint32_t tileScore(uint32_t score, uint32_t reallocated, uint32_t mapChanges, uint32_t totalWeight);
// 5000 (lastTile / (lastTile + reallocated))^16 with truncation after every step while tiles
// are re-seeded, score + 5000 after that.
uint32_t progressValue(uint32_t score, uint32_t lastTile, uint32_t reallocated);
// "h:nn:ss"; the hours start again from 0 after a day.
std::string formatElapsed(int64_t seconds);
std::string passText(const std::string &elapsed, uint32_t pass, uint32_t lastTile,
                     uint32_t mapChanges, uint32_t reallocated, int32_t imageTileCount);
// "PSNR: 28.31 dB", two decimals with a point whatever the locale; "PSNR: inf dB" for equal
// pictures. The line that both the windows and the command line show under the DONE! text.
std::string psnrText(double psnr);
// The DONE! text of a finished job with the PSNR line under it, lines ending in CR LF.
std::string doneStatusText(const JobResult &result);
// The channel value that a picture pixel of colour v holds after loading.
uint8_t snapChannel(uint8_t v);

} // namespace jobrules
