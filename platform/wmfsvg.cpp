// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// WMF to SVG through libwmf's SVG device. No Qt header may be included here (see metafilesvg.h).

#include "platform/metafilesvg.h"

#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Metafile coordinates are mapped to pixels at the screen resolution pictures are shown at.
constexpr double ScreenDpi = 96.0;

struct ApiGuard
{
    wmfAPI *api = nullptr;
    ~ApiGuard()
    {
        if (api)
            wmf_api_destroy(api);
    }
};

// libwmf reserves memory for the largest record that the header announces before it reads any
// record, so a damaged header of a few bytes can ask for gigabytes (and fail where memory is
// not promised lazily). No record is larger than the file: the header's value is capped there.
void limitLargestRecord(std::vector<unsigned char> &file)
{
    constexpr size_t PlaceableHeaderBytes = 22;
    constexpr size_t MaxRecordOffset = 12; // bytes into the standard header; counts 16-bit words
    const auto read32 = [&file](size_t at) {
        return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
               uint32_t(file[at + 3]) << 24;
    };
    const size_t header = file.size() >= 4 && read32(0) == 0x9AC6CDD7 ? PlaceableHeaderBytes : 0;
    if (file.size() < header + MaxRecordOffset + 4)
        return;
    const size_t at = header + MaxRecordOffset;
    const uint32_t fileWords = uint32_t(std::min<size_t>(file.size() / 2, UINT32_MAX));
    if (read32(at) <= fileWords)
        return;
    for (int i = 0; i < 4; ++i)
        file[at + size_t(i)] = static_cast<unsigned char>(fileWords >> (8 * i));
}

} // namespace

bool wmfToSvg(const unsigned char *data, std::size_t size, MetafileSvg &out, std::string &error)
{
    // libwmf reads from a non-const buffer; it must outlive the API object.
    std::vector<unsigned char> buffer(data, data + size);
    limitLargestRecord(buffer);

    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    ApiGuard guard;
    if (wmf_api_create(&guard.api, flags, &options) != wmf_E_None) {
        error = "the metafile reader could not be started";
        return false;
    }
    wmfAPI *api = guard.api;

    if (wmf_mem_open(api, buffer.data(), long(buffer.size())) != wmf_E_None) {
        error = "its contents are not a valid Windows metafile";
        return false;
    }
    wmfD_Rect bbox{};
    if (wmf_scan(api, 0, &bbox) != wmf_E_None) {
        wmf_mem_close(api);
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }

    // The box scanned from a damaged file may be enormous, inverted or not a number at all.
    if (!std::isfinite(bbox.TL.x) || !std::isfinite(bbox.TL.y) || !std::isfinite(bbox.BR.x) ||
        !std::isfinite(bbox.BR.y)) {
        wmf_mem_close(api);
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
    const auto extent = [](float from, float to) {
        const double pixels = std::ceil(double(to) - double(from));
        return pixels > 0 ? unsigned(std::min(pixels, 1e9)) : 0u; // 0: refused as too small
    };
    unsigned int width = 0;
    unsigned int height = 0;
    wmf_display_size(api, &width, &height, ScreenDpi, ScreenDpi);
    if (width == 0 || height == 0) {
        width = extent(bbox.TL.x, bbox.BR.x);
        height = extent(bbox.TL.y, bbox.BR.y);
    }

    // The SVG device stretches its box over the whole picture. The scanned box is the drawing's
    // extent (with a margin); a placeable metafile's own frame keeps the drawing where it is.
    // The player works in points measured from the window origin, which such files put at the
    // frame's top-left corner; the frame is in the file's units per inch.
    const wmfPlaceableMetaHeader &frame = api->PlaceableMetaHeader;
    if (api->File && api->File->placeable && frame.Inch > 0 && frame.Right != frame.Left &&
        frame.Bottom != frame.Top) {
        const float toPoints = 72.0f / float(frame.Inch);
        bbox.TL.x = 0;
        bbox.TL.y = 0;
        bbox.BR.x = float(std::abs(frame.Right - frame.Left)) * toPoints;
        bbox.BR.y = float(std::abs(frame.Bottom - frame.Top)) * toPoints;
    }

    wmf_svg_t *device = WMF_SVG_GetData(api);
    device->out = wmf_stream_create(api, nullptr); // nullptr: write to memory
    device->Description = const_cast<char *>("Brickweave");
    device->bbox = bbox;
    device->width = width;
    device->height = height;
    device->flags |= WMF_SVG_INLINE_IMAGES;

    const wmf_error_t played = wmf_play(api, 0, &bbox);
    char *text = nullptr;
    unsigned long length = 0;
    wmf_stream_destroy(api, device->out, &text, &length);
    wmf_mem_close(api);
    if (played != wmf_E_None || !text) {
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
    // The text belongs to the API object and goes with it.
    out.svg.assign(text, length);
    // Absurd sizes stay absurd (and are refused by the caller) without overflowing an int.
    out.width = int(std::min(width, 1u << 30));
    out.height = int(std::min(height, 1u << 30));
    return true;
}
