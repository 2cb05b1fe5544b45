// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// File names as messages show them. A name may hold any byte but '/' and NUL: a newline would
// split a one-line error, and an escape sequence would reach the terminal. Names are UTF-8.
#pragma once

#include <string>
#include <string_view>

// The name between double quotes, with control characters (C0, DEL, C1), the backslash and the
// double quote written as C escapes: "a\nb.png", "\x1b[31m.png", "\u0085.png".
std::string quotedFileName(std::string_view name);

// The name as it is when it needs no escape, otherwise quotedFileName(name); for messages that
// name files without quotes ("Cannot save out/a.bin: ...", "Wrote out/a.bin").
std::string shownFileName(std::string_view name);
