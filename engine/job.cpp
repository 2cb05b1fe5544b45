// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/job.h"

#include "engine/palettegroups.h"
#include "engine/tilemerge.h"
#include "engine/tilepass.h"
#include "support/workerpool.h"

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

// The job's own time: from its start, less the time the observer spent waiting for the user.
class Stopwatch
{
public:
    explicit Stopwatch(const JobObserver &observer)
        : m_observer(observer), m_waitedAtStart(observer.waitedForUserMs())
    {
    }

    std::string elapsed() const
    {
        const auto d = std::chrono::steady_clock::now() - m_start;
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() -
                           (m_observer.waitedForUserMs() - m_waitedAtStart);
        return jobrules::formatElapsed(ms / 1000);
    }

private:
    const JobObserver &m_observer;
    int64_t m_waitedAtStart = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Runs tile passes until done(pass number, from 1) says to end them after a pass. The passes'
// workspace is the quantizer's; map finalization gives it back.
template <typename Done> void runTilePasses(VectorQuant &vq, Done done)
{
    for (uint32_t pass = 1;; ++pass) {
        vq.QuantizeTilesPass();
        if (done(pass))
            break;
    }
}

// The 16-colour modes store tiles with the same indices once, so the palettes can leave fewer
// distinct tiles than the budget. Where the tile phase had to reduce the picture, the budget of
// the tile phase is searched for the largest result that still fits: each try runs the phases
// again, from the picture tiles the job started with, without reporting its passes.
class TileBudgetFit
{
public:
    // At most this many tries after the job's own, and none once the distinct tiles are within
    // a sixteenth of the budget: a try costs about what the job did, and on photos, where the
    // palettes merge a few tiles in a hundred, four tries won a twentieth of a decibel for four
    // times the job's time.
    static constexpr int MaxTries = 4;

    // Made before the job's own result replaces the picture tiles.
    TileBudgetFit(VectorQuant &vq, uint32_t budget)
        : m_vq(vq), m_budget(budget), m_paletteBudget(vq.VQSettings.NumColors),
          m_tiles(vq.VQSettings.ImageTiles), m_averages(vq.VQSettings.ImageAverages)
    {
    }

    // After the job's own run with the budget: tries larger budgets while they promise more
    // tiles, and leaves the state holding the result with the most distinct tiles within the
    // budget (the job's own on a tie). A stop asked for during a try ends the search with the
    // best result so far. Returns the tries run.
    int run(uint32_t colorsBeforeMerge, JobObserver &observer, const Stopwatch &clock)
    {
        const TVQSettings &s = m_vq.VQSettings;
        const uint32_t cells = uint32_t(s.ImageTileCount);
        m_colorsBeforeMerge = colorsBeforeMerge;
        // low and high bracket the budget at which the distinct tiles reach the budget; best is
        // the result with the most distinct tiles within it.
        Outcome low{m_budget, s.NumTiles, colorsBeforeMerge};
        Outcome best = low;
        std::optional<Outcome> high;
        bool stateIsBest = true;
        int tries = 0;
        while (tries < MaxTries && best.distinct < m_budget &&
               m_budget - best.distinct > m_budget / 16) {
            uint64_t next = 0;
            if (!high) {
                // The share of tiles merged away stays about the same as the budget grows.
                next = (uint64_t(low.budget) * m_budget + low.distinct - 1) / low.distinct;
                next = std::min<uint64_t>(next, cells);
            } else {
                if (high->budget - low.budget <= 1)
                    break;
                next = low.budget + uint64_t(m_budget - low.distinct) *
                                        (high->budget - low.budget) /
                                        (high->distinct - low.distinct);
                next = std::min<uint64_t>(next, high->budget - 1);
            }
            next = std::max<uint64_t>(next, uint64_t(low.budget) + 1);
            if (next > cells)
                break;
            if (stateIsBest)
                m_best.save(m_vq);
            ++tries;
            observer.statusChanged("Fitting Tile Budget...\t" + clock.elapsed() + "\r\n" +
                                   "Tile Budget: " + std::to_string(next));
            uint32_t mapped = 0;
            uint32_t colors = 0;
            const bool finished = tryBudget(uint32_t(next), observer, mapped, colors);
            stateIsBest = false;
            if (!finished)
                break;
            const Outcome outcome{uint32_t(next), s.NumTiles, colors};
            if (outcome.distinct > m_budget) {
                high = outcome;
                continue;
            }
            low = outcome;
            if (outcome.distinct > best.distinct) {
                best = outcome;
                stateIsBest = true;
            }
            // More budget gives no more tiles once the tile phase stops using all of it.
            if (mapped < outcome.budget || outcome.budget >= cells)
                break;
        }
        if (!stateIsBest)
            m_best.restore(m_vq);
        m_colorsBeforeMerge = best.colorsBeforeMerge;
        return tries;
    }

    uint32_t colorsBeforeMerge() const { return m_colorsBeforeMerge; }

private:
    struct Outcome
    {
        uint32_t budget;
        uint32_t distinct;
        uint32_t colorsBeforeMerge;
    };

    // What a finished 16-colour result holds beyond the picture tiles, which RenderMappedImage
    // draws again from it.
    struct Result
    {
        std::vector<TVQTile> tileset;
        std::vector<uint32_t> map;
        std::array<TVQPixel, PaletteSize> palette{};
        uint32_t numTiles = 0;
        uint32_t numColors = 0;
        uint32_t lastTile = 0;
        uint32_t lastColor = 0;

        void save(const VectorQuant &vq)
        {
            const TVQSettings &s = vq.VQSettings;
            tileset.assign(s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(s.NumTiles));
            map = s.TileMap;
            palette = s.Palette;
            numTiles = s.NumTiles;
            numColors = s.NumColors;
            lastTile = vq.LastTile;
            lastColor = vq.LastColor;
        }
        void restore(VectorQuant &vq) const
        {
            TVQSettings &s = vq.VQSettings;
            s.Tileset.resize(std::max<size_t>(s.Tileset.size(), tileset.size()));
            std::copy(tileset.begin(), tileset.end(), s.Tileset.begin());
            s.TileMap = map;
            s.Palette = palette;
            s.NumTiles = numTiles;
            s.NumColors = numColors;
            vq.LastTile = lastTile;
            vq.LastColor = lastColor;
        }
    };

    // The job's phases with another tile budget; false when the user asked to stop.
    bool tryBudget(uint32_t budget, JobObserver &observer, uint32_t &tilesAfterMap,
                   uint32_t &colorsBeforeMerge)
    {
        TVQSettings &s = m_vq.VQSettings;
        s.ImageTiles = m_tiles;
        s.ImageAverages = m_averages;
        s.NumTiles = budget;
        // The palettes of the last result set NumColors to their entries; the palette phase
        // reads it as the number of palettes allowed.
        s.NumColors = m_paletteBudget;
        m_vq.InitQuantizer();
        uint32_t score = 0;
        runTilePasses(m_vq, [&](uint32_t) {
            score = jobrules::tileScore(score, m_vq.Reallocated, m_vq.MapChanges,
                                        m_vq.TotalWeight);
            return observer.stopRequested() || (m_vq.Reallocated == 0 && score >= 5000);
        });
        if (observer.stopRequested())
            return false;
        m_vq.FinalizeMap();
        tilesAfterMap = s.NumTiles;
        m_vq.RenderMappedImage();
        const PaletteGroups groups = buildPaletteGroups(m_vq);
        colorsBeforeMerge = groups.colorsBeforeMerge;
        applyPaletteGroups(m_vq, groups);
        mergeTilesDrawnAlike(m_vq);
        return true;
    }

    VectorQuant &m_vq;
    uint32_t m_budget;
    uint32_t m_paletteBudget; // palettes, as the job's palette phase had them
    std::vector<TVQTile> m_tiles;
    std::vector<TVQPixel> m_averages;
    Result m_best;
    uint32_t m_colorsBeforeMerge = 0;
};

// Palette finalization; with nearest colours, from the mean of the file colours each tileset
// pixel draws, then Lloyd rounds on the picture's own colours: the entries centred on the file
// colours they draw, the tileset drawn again with them (dither and all, from those means), until
// no entry moves. The last step is always a centring.
void finalizePaletteCentred(VectorQuant &vq)
{
    constexpr int MaxRounds = 8;
    TVQSettings &s = vq.VQSettings;
    if (!vq.nearestColors()) {
        vq.FinalizePalette();
        return;
    }
    const size_t tiles = std::min<size_t>(s.NumTiles, s.Tileset.size());
    std::vector<TVQTile> unfinished = vq.fileMeanTiles(uint32_t(tiles));
    if (unfinished.size() == tiles)
        std::copy(unfinished.begin(), unfinished.end(), s.Tileset.begin());
    else
        unfinished.assign(s.Tileset.begin(), s.Tileset.begin() + ptrdiff_t(tiles));
    vq.FinalizePalette();
    for (int round = 1; vq.CentrePaletteColors() && round < MaxRounds; ++round) {
        std::copy(unfinished.begin(), unfinished.end(), s.Tileset.begin());
        vq.LastColor = s.NumColors - 1;
        vq.FinalizePalette();
    }
}

} // namespace

JobResult RunConversionJob(VectorQuant &vq, const JobSettings &settings, JobObserver &observer)
{
    using namespace jobrules;
    JobResult result;
    if (!isTileModeAccepted(settings.tileMode) || vq.VQSettings.ImageTileCount < 1)
        return result;

    const Stopwatch clock(observer);
    workerpool::sampleMachine(); // the machine's choice of threads leaves busy cores alone
    TVQSettings &s = vq.VQSettings;
    const uint32_t cells = uint32_t(s.ImageTileCount);
    s.NumTiles = std::max<uint32_t>(2, std::min(settings.numTiles, cells));
    // Built on an earlier result with no new tiles: no tile phase, the map alone.
    const bool tilePhase = !settings.earlier || settings.numTiles > 0;
    const bool palettePhase = !settings.earlier && !settings.givenPalette;
    s.ReserveBlank = settings.reserveBlank;
    s.TileMode = settings.tileMode;
    const bool sixteen = isSixteenColorMode(settings.tileMode);
    s.NumColors = sixteen ? std::clamp<uint32_t>(settings.numColors, 1, MaxSubPalettes)
                          : std::clamp<uint32_t>(settings.numColors, 2, PaletteSize);
    s.Dither = settings.dither;
    // Colour 0 of every palette is the background colour in the 16-colour modes.
    s.PreserveBackground = sixteen || settings.preserveBackground;
    vq.setNearestColors(settings.nearestColors);
    s.BackgroundColor = TVQPixel{vq.loadedChannel(settings.backgroundColor.R),
                                 vq.loadedChannel(settings.backgroundColor.G),
                                 vq.loadedChannel(settings.backgroundColor.B), 0};
    const uint32_t budget = s.NumTiles;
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

    if (tilePhase) {
        runTilePasses(vq, [&](uint32_t passNumber) {
            pass = passNumber;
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
            return observer.stopRequested() || (vq.Reallocated == 0 && score >= 5000);
        });
    }

    if (observer.stopRequested() && observer.abandonRequested()) {
        result.outcome = JobOutcome::Abandoned;
        observer.jobAbandoned();
        return result;
    }
    // A job stopped during its passes takes the map of the tiles it has, and no budget search.
    const bool stoppedInPasses = observer.stopRequested();
    observer.tilePassesFinished();
    observer.pumpEvents();
    // A "No" in this one step drops the job once the map is built, as a "No" while the map is
    // built does; clearing the request below must not forget it.
    const bool abandonAfterMap = observer.abandonRequested();
    observer.clearStopRequest();

    observer.statusChanged("Finalizing Map...\t" + clock.elapsed() + "\r\n" +
                           "Tiles Used: " + std::to_string(uint64_t(vq.LastTile) + 1));
    if (tilePhase) {
        vq.FinalizeMap();
        // With nearest colours, the tiles made again on the file's colours; not for a job that
        // builds on earlier tiles, nor for one stopped in its passes.
        if (vq.nearestColors() && !sixteen && !settings.earlier && !stoppedInPasses)
            vq.RefineTilesToFileColors();
    }
    if (settings.earlier)
        buildOnEarlierResult(vq, *settings.earlier, tilePhase ? s.NumTiles : 0);
    result.tilesUsed = s.NumTiles;
    // A "No" to the stop question while the map was built drops the job as it would during the
    // passes: the picture is left as it was loaded.
    if (abandonAfterMap || observer.abandonRequested()) {
        result.outcome = JobOutcome::Abandoned;
        observer.jobAbandoned();
        return result;
    }
    // The picture tiles as the job started from them (the tile phase and the map only read
    // them), for the budget search, where it can win tiles.
    std::optional<TileBudgetFit> fit;
    if (palettePhase && sixteen && !stoppedInPasses && s.NumTiles == budget && budget < cells)
        fit.emplace(vq, budget);
    observer.mapFinalized();
    vq.RenderMappedImage();
    observer.imageRendered();

    observer.statusChanged("Palettizing Tile Images...\t" + clock.elapsed());
    if (!palettePhase) {
        // The palette is given: the earlier result's (its tiles drawn with it already) or the
        // imposed one.
        if (!settings.earlier) {
            finalizeToGivenPalette(vq, *settings.givenPalette);
            if (sixteen)
                mergeTilesDrawnAlike(vq);
            result.tilesUsed = s.NumTiles;
        }
        result.colorsBeforeMerge = s.NumColors;
    } else if (sixteen) {
        const PaletteGroups groups = buildPaletteGroups(vq);
        result.colorsBeforeMerge = groups.colorsBeforeMerge;
        observer.statusChanged("Finalizing Palette...\t" + clock.elapsed() + "\r\n" +
                               "Colors Used: " + std::to_string(result.colorsBeforeMerge));
        applyPaletteGroups(vq, groups);
        mergeTilesDrawnAlike(vq);
        if (fit) {
            fit->run(result.colorsBeforeMerge, observer, clock);
            result.colorsBeforeMerge = fit->colorsBeforeMerge();
            fit.reset();
            observer.clearStopRequest();
        }
        result.tilesUsed = s.NumTiles;
    } else {
        runPalettePasses(vq, [&](const PalettePassReport &report) {
            result.palettePasses.push_back(report);
            observer.palettePassFinished(report);
        });
        result.colorsBeforeMerge = vq.LastColor + 1;
        observer.statusChanged("Finalizing Palette...\t" + clock.elapsed() + "\r\n" +
                               "Colors Used: " + std::to_string(result.colorsBeforeMerge));
        finalizePaletteCentred(vq);
        // With nearest colours, the map made again against the finished tiles and the file's
        // colours, and the palette quantized again for it, while cells still move.
        constexpr int MaxRemaps = 2;
        for (int round = 0; round < MaxRemaps && vq.nearestColors() && vq.RemapToFileColors() > 0;
             ++round) {
            vq.LastColor = s.NumColors - 1;
            finalizePaletteCentred(vq);
        }
    }
    if (sixteen && vq.nearestColors())
        vq.CentrePaletteColors();
    result.colorsUsed = s.NumColors;
    observer.paletteFinalized();
    placePaletteBanks(vq, settings.paletteBase);
    vq.RenderMappedImage();
    observer.imageRendered();
    result.psnr = vq.filePicturePsnr();

    result.doneText = "DONE!\t" + clock.elapsed() + "\r\n" +
                      "Tiles Used: " + std::to_string(s.NumTiles) + " (from " +
                      std::to_string(s.ImageTileCount) + ")" + "\r\n" +
                      "Colors Used: " + std::to_string(result.colorsUsed);
    result.outcome = JobOutcome::Done;
    observer.jobDone(result);
    return result;
}
