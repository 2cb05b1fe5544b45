// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "engine/vectorquant.h"

#include <gtest/gtest.h>
