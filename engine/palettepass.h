// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The palette passes as a loop: VectorQuant::QuantizePalettePass (palettepass.cpp) run until
// the palette stop rule ends them. The job runs them on the picture in the 256-colour modes, the
// palette groups of the 16-colour modes on each group's colours.
#pragma once

#include "engine/vectorquant.h"

#include <cstdint>
#include <functional>
#include <vector>

struct PalettePassReport
{
    uint32_t lastColor = 0;
    uint32_t mapChanges = 0;
    uint32_t reallocated = 0;
    uint32_t score = 0;
};

// Runs palette passes on vq until the palette stop rule ends them, calling report (when set)
// after each pass.
void runPalettePasses(VectorQuant &vq,
                      const std::function<void(const PalettePassReport &)> &report);
// The same for a caller that knows the histogram's used cells (each cell whose count is not 0,
// in increasing order), so that the passes need not look for them.
void runPalettePasses(VectorQuant &vq, const std::function<void(const PalettePassReport &)> &report,
                      const std::vector<uint32_t> &usedCells);

namespace jobrules {

// Convergence score after a palette pass; the passes end once it reaches 5000 with no entry
// re-seeded.
uint32_t paletteScore(uint32_t score, uint32_t reallocated, uint32_t mapChanges, uint32_t lastColor,
                      uint32_t numColors, uint32_t totalWeight);

} // namespace jobrules
