// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "support/displayname.h"

#include <cstdio>

namespace {

// Length of the control character at the start of text (1 for C0 and DEL, 2 for a C1 control in
// UTF-8, C2 80..C2 9F), or 0 for any other character.
size_t controlLength(std::string_view text)
{
    // Reads the first byte unchecked, so text must not be empty; both callers pass name.substr(i)
    // with i below the size.
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x20 || c == 0x7F)
        return 1;
    if (c == 0xC2 && text.size() > 1) {
        const auto next = static_cast<unsigned char>(text[1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

// Quotes and backslashes don't count here, so shownFileName leaves a name holding only those
// unchanged.
bool needsEscape(std::string_view name)
{
    // Going byte by byte is enough: UTF-8 continuation bytes are 80 to BF, so none passes for a
    // C0, DEL or C2 lead byte.
    for (size_t i = 0; i < name.size(); ++i) {
        if (controlLength(name.substr(i)) > 0)
            return true;
    }
    return false;
}

} // namespace

std::string quotedFileName(std::string_view name)
{
    std::string text = "\"";
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const size_t control = controlLength(name.substr(i));
        char escape[8];
        // Ordinary characters switch on 0 and reach default. Each named case continues the for
        // loop, skipping the numeric escapes below.
        switch (control ? c : 0) {
        case '\a':
            text += "\\a";
            continue;
        case '\b':
            text += "\\b";
            continue;
        case '\t':
            text += "\\t";
            continue;
        case '\n':
            text += "\\n";
            continue;
        case '\v':
            text += "\\v";
            continue;
        case '\f':
            text += "\\f";
            continue;
        case '\r':
            text += "\\r";
            continue;
        default:
            break;
        }
        if (control == 2) {
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(name[i + 1]) & 0xFF);
            text += escape;
            // The second byte is already in the escape.
            ++i;
        } else if (control == 1) {
            std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c) & 0xFF);
            text += escape;
        } else {
            if (c == '\\' || c == '"')
                text += '\\';
            text += c;
        }
    }
    text += '"';
    return text;
}

std::string shownFileName(std::string_view name)
{
    return needsEscape(name) ? quotedFileName(name) : std::string(name);
}
