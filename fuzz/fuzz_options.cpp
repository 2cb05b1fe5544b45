// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Any bytes as brickweave-cli's arguments (split at zero bytes): the parser must
// give a request whose parts agree with one another, and one-line reasons for refusals.

#include "cli/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "fuzz_options: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            arguments.emplace_back(reinterpret_cast<const char *>(data + start), i - start);
            start = i + 1;
        }
    }
    if (size == 0)
        arguments.clear();

    const CliParseResult result = parseCommandLine(arguments);
    switch (result.request) {
    case CliRequest::UsageError:
        if (result.error.empty())
            finding("a refusal without a reason");
        break;
    case CliRequest::Run: {
        const CliOptions &o = result.options;
        if (o.picture.empty() ||
            std::find(arguments.begin(), arguments.end(), o.picture) == arguments.end())
            finding("the picture is not one of the arguments");
        if (!o.recommend && !o.hasOutput())
            finding("a run with nothing to write");
        if (o.threads < 0 || o.threads > 256)
            finding("a thread count out of range");
        if (!isTileModeAccepted(o.job.tileMode))
            finding("a run in a refused mode");
        break;
    }
    case CliRequest::Help:
    case CliRequest::Version:
        if (!result.error.empty())
            finding("help or version with an error");
        break;
    }

    // The value parsers on their own, with the whole input as one value.
    const std::string text(reinterpret_cast<const char *>(data), size);
    uint32_t value = 0;
    std::string why;
    if (!parseCount(text, value, why) && why.empty())
        finding("parseCount failed without a reason");
    why.clear();
    if (parseColor(text, value, why)) {
        if (value > 0xFFFFFF)
            finding("parseColor gave more than 24 bits");
    } else if (why.empty()) {
        finding("parseColor failed without a reason");
    }
    return 0;
}
