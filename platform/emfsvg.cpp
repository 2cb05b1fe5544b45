// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// EMF to SVG through libemf2svg. No Qt header here either (see metafilesvg.h).
//
// libemf2svg and libUEMF are opened here with dlopen, each program linking neither: libUEMF
// defines a wmf_free() of its own, and wherever it shares a lookup scope with libwmf (linked
// into the same program or module), libwmf's calls to its wmf_free() bind to whichever of the
// two comes first, and the WMF reader crashed on every file when libUEMF came first. Opened
// with RTLD_LOCAL, the two libraries' names are seen by nothing but each other, whatever the
// order in which a program links or loads its libraries.

#include "platform/metafilesvg.h"

#include "platform/libraryopen.h"

#include <emf2svg.h>
#ifdef BKW_HAVE_UEMF_CHECKS
#include <uemf_safe.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include <dlfcn.h>

namespace {

constexpr double ScreenDpi = 96.0;
constexpr uint32_t EmrHeader = 1;
constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
constexpr std::size_t EmfHeaderMinBytes = 88;

// libUEMF's check of one record: nonzero when the record holds what its type says it holds.
using RecordCheck = int (*)(const char *record);
#ifdef BKW_HAVE_UEMF_CHECKS
static_assert(std::is_same_v<RecordCheck, decltype(&U_emf_record_safe)>);
#endif

// What mapping either library takes, with what it brings that the picture loader has not: about
// 3.5 MiB for libemf2svg, 1.5 MiB for libUEMF.
constexpr size_t LibraryAddressSpace = 2 * 1024 * 1024;

struct EmfLibraries
{
    decltype(&emf2svg) convert = nullptr;
    RecordCheck recordIsSafe = nullptr; // null: records are checked by their sizes only
};

// The libraries, opened the first time an EMF is read and kept open to the end. A failure is
// not kept: the next EMF tries again (memory may have been short). Throws std::bad_alloc when
// the libraries cannot be mapped for want of memory.
EmfLibraries emfLibraries(std::string &error)
{
    static std::mutex mutex;
    static EmfLibraries libraries;
    const std::lock_guard lock(mutex);
    if (libraries.convert)
        return libraries;
    EmfLibraries opened;
#ifdef BKW_HAVE_UEMF_CHECKS
    const OpenedLibrary uemf = openLocalLibrary(BKW_UEMF_LIBRARY, LibraryAddressSpace);
    if (uemf.outOfMemory)
        throw std::bad_alloc();
    if (uemf.handle)
        opened.recordIsSafe =
            reinterpret_cast<RecordCheck>(dlsym(uemf.handle, "U_emf_record_safe"));
    // The checks guard libemf2svg: without them the file is not handed to it.
    if (!opened.recordIsSafe) {
        error = "the EMF reader cannot be opened (" +
                (uemf.handle ? std::string("U_emf_record_safe is missing") : uemf.failure) + ")";
        return opened;
    }
#endif
    const OpenedLibrary converter = openLocalLibrary(BKW_EMF2SVG_LIBRARY, LibraryAddressSpace);
    if (converter.outOfMemory)
        throw std::bad_alloc();
    if (converter.handle)
        opened.convert = reinterpret_cast<decltype(&emf2svg)>(dlsym(converter.handle, "emf2svg"));
    if (!opened.convert) {
        error = "the EMF reader cannot be opened (" +
                (converter.handle ? std::string("emf2svg is missing") : converter.failure) + ")";
        return opened;
    }
    libraries = opened;
    return libraries;
}

int32_t readInt32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

void writeInt32(char *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

// libemf2svg draws what the records say without checking it against the data it was given, so a
// damaged file makes it read past its buffer. Every record must lie inside the file and, where
// the build has libUEMF's checks, hold what its type says it holds; the header's optional parts
// that point outside the header are dropped (they only describe the file).
bool recordsAreSound(std::vector<char> &file, RecordCheck recordIsSafe)
{
    constexpr uint32_t EmrEof = 14;
    constexpr size_t RecordHeaderBytes = 8;
    // Where the header holds the length and the offset of its optional parts: the description
    // (UTF-16 units) and, in headers of 100 bytes and more, the pixel format (bytes).
    constexpr size_t DescriptionLengthAt = 60;
    constexpr size_t DescriptionOffsetAt = 64;
    constexpr size_t PixelFormatLengthAt = 88;
    constexpr size_t PixelFormatOffsetAt = 92;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    const auto field = [bytes](size_t at) { return uint32_t(readInt32(bytes + at)); };

    const uint32_t headerSize = field(4);
    if (headerSize < EmfHeaderMinBytes || headerSize % 4 != 0 || headerSize > file.size())
        return false;
    const auto dropPart = [&](size_t lengthAt, size_t offsetAt, uint64_t unitBytes) {
        if (offsetAt + 4 > headerSize)
            return;
        const uint64_t length = field(lengthAt);
        const uint64_t offset = field(offsetAt);
        // A length of 0 would make libemf2svg read up to a terminator, wherever that is.
        if ((length == 0 && offset == 0) || (length > 0 && offset >= EmfHeaderMinBytes &&
                                             offset + length * unitBytes <= headerSize))
            return;
        writeInt32(file.data() + lengthAt, 0);
        writeInt32(file.data() + offsetAt, 0);
    };
    dropPart(DescriptionLengthAt, DescriptionOffsetAt, 2);
    dropPart(PixelFormatLengthAt, PixelFormatOffsetAt, 1);

    size_t at = 0;
    while (file.size() - at >= RecordHeaderBytes) {
        const uint32_t type = field(at);
        const uint32_t recordSize = field(at + 4);
        if (recordSize < RecordHeaderBytes || recordSize % 4 != 0 || recordSize > file.size() - at)
            return false;
        if (recordIsSafe && !recordIsSafe(file.data() + at))
            return false;
        if (type == EmrEof)
            return true;
        at += recordSize;
    }
    return at == file.size();
}

} // namespace

bool emfToSvg(const unsigned char *data, std::size_t size, MetafileSvg &out, std::string &error)
{
    if (size < EmfHeaderMinBytes || uint32_t(readInt32(data)) != EmrHeader ||
        uint32_t(readInt32(data + 40)) != EmfSignature) {
        error = "its contents are not a valid enhanced metafile";
        return false;
    }
    // The picture's own size: the frame rectangle, in hundredths of a millimetre, at screen
    // resolution; the device-unit bounds when the frame is empty. libemf2svg draws the bounds
    // (the drawing's extent in device pixels) at their own size, so the drawing is placed at
    // the bounds' offset from the frame.
    const int32_t boundsLeft = readInt32(data + 8);
    const int32_t boundsTop = readInt32(data + 12);
    const double frameLeft = double(readInt32(data + 24)) * ScreenDpi / 2540.0;
    const double frameTop = double(readInt32(data + 28)) * ScreenDpi / 2540.0;
    long long width = std::llround(double(readInt32(data + 32)) * ScreenDpi / 2540.0 - frameLeft);
    long long height = std::llround(double(readInt32(data + 36)) * ScreenDpi / 2540.0 - frameTop);
    out.x = double(boundsLeft) - std::round(frameLeft);
    out.y = double(boundsTop) - std::round(frameTop);
    if (width <= 0 || height <= 0) {
        width = (long long)readInt32(data + 16) - boundsLeft + 1;
        height = (long long)readInt32(data + 20) - boundsTop + 1;
        out.x = 0;
        out.y = 0;
    }
    if (width <= 0 || height <= 0) {
        error = "it has no drawing area";
        return false;
    }

    const EmfLibraries libraries = emfLibraries(error);
    if (!libraries.convert)
        return false;
    std::vector<char> buffer(data, data + size);
    if (!recordsAreSound(buffer, libraries.recordIsSafe)) {
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
    generatorOptions options{};
    options.nameSpace = nullptr; // plain element names, which QtSvg reads
    options.verbose = false;
    options.emfplus = true;
    options.svgDelimiter = true;
    options.imgWidth = 0; // natural size: one SVG unit a device pixel
    options.imgHeight = 0;
    char *text = nullptr;
    size_t length = 0;
    const int ok = libraries.convert(buffer.data(), buffer.size(), &text, &length, &options);
    if (!ok || !text || length == 0) {
        std::free(text);
        error = "its contents are damaged or incomplete and cannot be decoded";
        return false;
    }
    out.svg.assign(text, length);
    std::free(text);
    out.width = int(std::min<long long>(width, 1LL << 30));
    out.height = int(std::min<long long>(height, 1LL << 30));
    return true;
}
