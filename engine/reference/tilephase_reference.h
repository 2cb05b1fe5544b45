// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The tile pass and map finalization written as plainly as possible: one thread, one cell after
// the other, the scalar distances. The program runs the fast members of VectorQuant; these are
// what they are checked and timed against, and must give the same state byte for byte.
#pragma once

#include "engine/vectorquant.h"

// What VectorQuant::QuantizeTilesPass does, pump and stop included.
void referenceQuantizeTilesPass(VectorQuant &vq);
// What VectorQuant::FinalizeMap does, pump included.
void referenceFinalizeMap(VectorQuant &vq);
