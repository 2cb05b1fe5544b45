// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "support/displayname.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, ControlCharactersAreEscapedAndOnlyThenQuoted)
{
    const struct
    {
        std::string name, shown, quoted;
    } cases[] = {
        {"out/art.bmp", "out/art.bmp", "\"out/art.bmp\""},
        // Letters beyond ASCII are text, not controls; quote and backslash only matter quoted.
        {"caf\xC3\xA9 \"1\"\\2.png", "caf\xC3\xA9 \"1\"\\2.png",
         "\"caf\xC3\xA9 \\\"1\\\"\\\\2.png\""},
        {"a\nb\tc\r.png", "\"a\\nb\\tc\\r.png\"", "\"a\\nb\\tc\\r.png\""},
        {"\x1b[31mred", "\"\\x1b[31mred\"", "\"\\x1b[31mred\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\"", "\"nul\\x00x\""},
        {"del\x7F", "\"del\\x7f\"", "\"del\\x7f\""},
        // C1 controls in UTF-8 (U+0085 next line, U+009B the one-byte escape introducer).
        {"a\xC2\x85z\xC2\x9B", "\"a\\u0085z\\u009B\"", "\"a\\u0085z\\u009B\""},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownFileName(c.name), c.shown);
        EXPECT_EQ(quotedFileName(c.name), c.quoted);
    }
}

} // namespace
