// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// A short way from the commonest PNG pictures to the job's 15-bit raster, for the command line:
// 8-bit truecolour with or without alpha and palettes of 1 to 8 bits, not interlaced. Inflating
// and unfiltering run side by side on two threads, and the rows go straight to 15-bit colour.
#pragma once

#include "engine/vectorquant.h"

#include <cstddef>
#include <cstdint>

// Decodes a whole PNG file held in memory. The raster equals what loadPictureRaster gives for the
// same file. Returns false, leaving the raster alone, for every picture of another kind and for
// anything out of the ordinary (a checksum, a chunk out of place or cut short, a stream that
// gives too much or too little, a size outside the accepted ones): the caller then loads the
// file the general way, which decides and words any refusal. threads > 1 lets a second thread
// unfilter while the first inflates.
bool readPngRaster(const uint8_t *data, size_t size, int threads, Raster15 &raster);
