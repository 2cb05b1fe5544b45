// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Palette finalization written as plainly as possible: one thread, one tileset pixel after the
// other, each compared with every palette entry by the scalar distance. The program runs
// VectorQuant::FinalizePalette; this is what it is checked and timed against, and must give the
// same state byte for byte.
#pragma once

#include "engine/vectorquant.h"

// What VectorQuant::FinalizePalette does.
void referenceFinalizePalette(VectorQuant &vq);
