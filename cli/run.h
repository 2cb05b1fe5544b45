// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The whole of brickweave-cli behind main(): parse, load, convert, write.
#pragma once

#include <string>
#include <vector>

// Exit statuses of brickweave-cli.
constexpr int ExitDone = 0;
constexpr int ExitFailure = 1;     // the picture cannot be loaded, an output cannot be written
constexpr int ExitUsage = 2;       // bad options or option values, a bad weights file
constexpr int ExitAbandoned = 130; // Ctrl-C twice: 128 + SIGINT, as shells report it

// Runs the tool on the arguments that follow the program name and returns the exit status.
int runCli(const std::vector<std::string> &arguments);
