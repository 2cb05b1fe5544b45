// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// For the tests of saveBytes only: a hook that runs after the bytes are written and before the
// temporary file replaces the target, so that a test can make that last step fail.
#pragma once

#include <functional>

namespace SaveFileTesting {

void setBeforeCommitHook(std::function<void()> hook); // an empty function removes the hook

} // namespace SaveFileTesting
