// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/job.h"

#include "engine/palettegroups.h"
#include "engine/tilepass.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace jobrules {

namespace {

// The scores only climb toward the stop mark; a sum past 32 bits stays at the top rather than
// wrapping around below the mark, which would keep a loop going.
uint32_t saturatedSum(uint32_t score, uint64_t increment)
{
    return uint32_t(std::min<uint64_t>(uint64_t(score) + increment, UINT32_MAX));
}

} // namespace

uint32_t tileScore(uint32_t score, uint32_t reallocated, uint32_t mapChanges, uint32_t totalWeight)
{
    if (reallocated == 0 && mapChanges == 0)
        return 5000;
    if (reallocated == 0)
        return saturatedSum(score, totalWeight / mapChanges);
    return score;
}

uint32_t paletteScore(uint32_t score, uint32_t reallocated, uint32_t mapChanges,
                      uint32_t lastColor, uint32_t numColors, uint32_t totalWeight)
{
    if (reallocated == 0 && mapChanges == 0)
        return 5000;
    if (reallocated == 0 && lastColor == numColors - 1)
        return saturatedSum(score, (uint64_t(totalWeight) * 64) / mapChanges);
    return score;
}

uint32_t progressValue(uint32_t score, uint32_t lastTile, uint32_t reallocated)
{
    if (reallocated == 0)
        return score + 5000;
    uint64_t r = (uint64_t(lastTile) * 5000) / (uint64_t(lastTile) + reallocated);
    for (int i = 0; i < 4; ++i)
        r = (r * r) / 5000;
    return uint32_t(r);
}

std::string formatElapsed(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const int64_t h = (seconds / 3600) % 24;
    const int64_t m = (seconds / 60) % 60;
    const int64_t s = seconds % 60;
    std::string text = std::to_string(h) + ":";
    text += char('0' + m / 10);
    text += char('0' + m % 10);
    text += ':';
    text += char('0' + s / 10);
    text += char('0' + s % 10);
    return text;
}

std::string passText(const std::string &elapsed, uint32_t pass, uint32_t lastTile,
                     uint32_t mapChanges, uint32_t reallocated, int32_t imageTileCount)
{
    const uint64_t changedPercent = (uint64_t(mapChanges) * 100) / uint64_t(imageTileCount);
    return "Quantizing Tile Images...\t" + elapsed + "\r\n" + "Pass: " + std::to_string(pass) +
           "  " + "\t" + "\t" + "Tiles Used: " + std::to_string(uint64_t(lastTile) + 1) + "\r\n" +
           "Map Changes: " + std::to_string(changedPercent) + "%" + "\t" +
           "Reallocated Tiles: " + std::to_string(reallocated);
}

std::string psnrText(double psnr)
{
    if (std::isinf(psnr))
        return "PSNR: inf dB";
    // std::to_chars, unlike printf, never uses the decimal comma of the user's locale. Room for
    // the largest double in fixed notation: 309 digits, a sign, a point and two decimals.
    char digits[320];
    char *end =
        std::to_chars(digits, digits + sizeof digits, psnr, std::chars_format::fixed, 2).ptr;
    return "PSNR: " + std::string(digits, end) + " dB";
}

std::string doneStatusText(const JobResult &result)
{
    if (!result.psnr)
        return result.doneText;
    return result.doneText + "\r\n" + psnrText(*result.psnr);
}

uint8_t snapChannel(uint8_t v)
{
    return uint8_t((v & 0xF8) | (v >> 5));
}

} // namespace jobrules

namespace {

class Stopwatch
{
public:
    std::string elapsed() const
    {
        const auto d = std::chrono::steady_clock::now() - m_start;
        return jobrules::formatElapsed(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace

void runPalettePasses(VectorQuant &vq, const std::function<void(const PalettePassReport &)> &report)
{
    using namespace jobrules;
    const TVQSettings &s = vq.VQSettings;
    uint32_t score = 0;
    do {
        vq.QuantizePalettePass();
        score = paletteScore(score, vq.Reallocated, vq.MapChanges, vq.LastColor, s.NumColors,
                             vq.TotalWeight);
        if (report)
            report(PalettePassReport{vq.LastColor, vq.MapChanges, vq.Reallocated, score});
    } while (score < 5000 || vq.Reallocated != 0);
}

JobResult RunConversionJob(VectorQuant &vq, const JobSettings &settings, JobObserver &observer)
{
    using namespace jobrules;
    JobResult result;
    if (!isTileModeAccepted(settings.tileMode) || vq.VQSettings.ImageTileCount < 1)
        return result;

    const Stopwatch clock;
    TVQSettings &s = vq.VQSettings;
    const uint32_t cells = uint32_t(s.ImageTileCount);
    s.NumTiles = std::max<uint32_t>(2, std::min(settings.numTiles, cells));
    s.ReserveBlank = settings.reserveBlank;
    s.TileMode = settings.tileMode;
    const bool sixteen = isSixteenColorMode(settings.tileMode);
    s.NumColors = sixteen ? std::clamp<uint32_t>(settings.numColors, 1, MaxSubPalettes)
                          : std::clamp<uint32_t>(settings.numColors, 2, PaletteSize);
    s.Dither = settings.dither;
    // Colour 0 of every palette is the background colour in the 16-colour modes.
    s.PreserveBackground = sixteen || settings.preserveBackground;
    s.BackgroundColor = TVQPixel{snapChannel(uint8_t(settings.backgroundColor)),
                                 snapChannel(uint8_t(settings.backgroundColor >> 8)),
                                 snapChannel(uint8_t(settings.backgroundColor >> 16)), 0};
    vq.InitQuantizer();

    uint32_t pass = 0;
    uint32_t score = 0;
    observer.clearStopRequest();
    observer.jobStarted();

    vq.setPumpHook([&observer] { return observer.pumpEvents(); });
    struct HookReset
    {
        VectorQuant &vq;
        ~HookReset() { vq.setPumpHook(nullptr); }
    } hookReset{vq};

    {
        for (;;) {
            vq.QuantizeTilesPass();
            ++pass;
            score = tileScore(score, vq.Reallocated, vq.MapChanges, vq.TotalWeight);
            TilePassReport report;
            report.pass = pass;
            report.lastTile = vq.LastTile;
            report.mapChanges = vq.MapChanges;
            report.reallocated = vq.Reallocated;
            report.score = score;
            report.progressValue = progressValue(score, vq.LastTile, vq.Reallocated);
            report.text = passText(clock.elapsed(), pass, vq.LastTile, vq.MapChanges,
                                   vq.Reallocated, s.ImageTileCount);
            result.tilePasses.push_back(report);
            observer.tilePassFinished(report);
            if (observer.stopRequested())
                break;
            if (vq.Reallocated == 0 && score >= 5000)
                break;
        }
    }

    if (observer.stopRequested() && observer.abandonRequested()) {
        result.outcome = JobOutcome::Abandoned;
        observer.jobAbandoned();
        return result;
    }
    observer.tilePassesFinished();
    observer.pumpEvents();
    // A "No" in this one step drops the job once the map is built, as a "No" while the map is
    // built does; clearing the request below must not forget it.
    const bool abandonAfterMap = observer.abandonRequested();
    observer.clearStopRequest();

    observer.statusChanged("Finalizing Map...\t" + clock.elapsed() + "\r\n" + "Tiles Used: " +
                           std::to_string(uint64_t(vq.LastTile) + 1));
    vq.FinalizeMap();
    result.tilesUsed = s.NumTiles;
    // A "No" to the stop question while the map was built drops the job as it would during the
    // passes: the picture is left as it was loaded.
    if (abandonAfterMap || observer.abandonRequested()) {
        result.outcome = JobOutcome::Abandoned;
        observer.jobAbandoned();
        return result;
    }
    observer.mapFinalized();
    vq.RenderMappedImage();
    observer.imageRendered();

    observer.statusChanged("Palettizing Tile Images...\t" + clock.elapsed());
    if (sixteen) {
        const PaletteGroups groups = buildPaletteGroups(vq);
        result.colorsBeforeMerge = groups.colorsBeforeMerge;
        observer.statusChanged("Finalizing Palette...\t" + clock.elapsed() + "\r\n" +
                               "Colors Used: " + std::to_string(result.colorsBeforeMerge));
        applyPaletteGroups(vq, groups);
    } else {
        runPalettePasses(vq, [&](const PalettePassReport &report) {
            result.palettePasses.push_back(report);
            observer.palettePassFinished(report);
        });
        result.colorsBeforeMerge = vq.LastColor + 1;
        observer.statusChanged("Finalizing Palette...\t" + clock.elapsed() + "\r\n" +
                               "Colors Used: " + std::to_string(result.colorsBeforeMerge));
        vq.FinalizePalette();
    }
    result.colorsUsed = s.NumColors;
    observer.paletteFinalized();
    vq.RenderMappedImage();
    observer.imageRendered();
    result.psnr = vq.loadedPicturePsnr();

    result.doneText = "DONE!\t" + clock.elapsed() + "\r\n" + "Tiles Used: " +
                      std::to_string(s.NumTiles) + " (from " + std::to_string(s.ImageTileCount) +
                      ")" + "\r\n" + "Colors Used: " + std::to_string(s.NumColors);
    result.outcome = JobOutcome::Done;
    observer.jobDone(result);
    return result;
}
