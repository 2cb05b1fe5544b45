// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "platform/picturekind.h"

#include "support/displayname.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PictureError::PictureError(const std::string &message) : std::runtime_error(message) {}

std::string notEnoughMemoryMessage(const std::string &fileName, int64_t width, int64_t height)
{
    const std::string what =
        width > 0 && height > 0
            ? "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels"
            : std::string("the picture");
    return "Cannot load " + quotedFileName(fileName) + ": there is not enough memory to decode " +
           what + ".";
}

namespace {

uint32_t readUInt32(std::string_view bytes, size_t offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readUInt16(std::string_view bytes, size_t offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t readBigUInt32(std::string_view bytes, size_t offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data()) + offset;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

// Up to count bytes from the start of an ordinary file, or nothing when it is not one or cannot
// be read.
std::optional<std::string> fileHead(const std::string &fileName, size_t count)
{
    struct stat status;
    if (stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string head(count, '\0');
    size_t done = 0;
    bool failed = false;
    while (done < count) {
        const ssize_t n = read(fd, head.data() + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        failed = n < 0;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    head.resize(done);
    // A read error counts as an empty head, which no signature matches.
    return failed ? std::string() : head;
}

} // namespace

Metafile metafileKind(std::string_view head)
{
    constexpr uint32_t PlaceableKey = 0x9AC6CDD7;
    constexpr uint32_t EmrHeader = 1;
    constexpr uint32_t EmfSignature = 0x464D4520; // " EMF"
    if (head.size() >= 4 && readUInt32(head, 0) == PlaceableKey)
        return Metafile::Wmf;
    // A plain WMF header: memory or disk metafile, a header of 9 words, Windows 2 or 3.
    if (head.size() >= 6) {
        const uint16_t type = readUInt16(head, 0);
        const uint16_t version = readUInt16(head, 4);
        if ((type == 1 || type == 2) && readUInt16(head, 2) == 9 &&
            (version == 0x0100 || version == 0x0300))
            return Metafile::Wmf;
    }
    if (head.size() >= 44 && readUInt32(head, 0) == EmrHeader &&
        readUInt32(head, 40) == EmfSignature)
        return Metafile::Emf;
    return Metafile::None;
}

DeclaredSize declaredSize(std::string_view head)
{
    const auto signed32 = [&head](size_t offset) {
        return std::abs(int64_t(int32_t(readUInt32(head, offset))));
    };
    if (head.size() >= 26 && startsWith(head, "BM")) {
        const uint32_t infoSize = readUInt32(head, 14);
        if (infoSize == 12) // the OS/2 header: 16-bit sizes
            return {readUInt16(head, 18), readUInt16(head, 20)};
        if (infoSize >= 40) // a negative height means rows top first
            return {signed32(18), signed32(22)};
    }
    if (head.size() >= 10 && (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")))
        return {readUInt16(head, 6), readUInt16(head, 8)};
    if (head.size() >= 24 && startsWith(head, "\x89PNG\r\n\x1a\n") && head.substr(12, 4) == "IHDR")
        return {readBigUInt32(head, 16), readBigUInt32(head, 20)};
    return {};
}

PictureNeeds pictureNeeds(const std::string &fileName)
{
    const std::optional<std::string> read = fileHead(fileName, 64);
    if (!read)
        return PictureNeeds::ImagePlugins;
    const std::string_view head = *read;
    // Qt tries the reader of the name's suffix first, and its SVG reader takes any gzip stream
    // or any file with "<svg" in its first 64 bytes, whatever comes before.
    const size_t slash = fileName.rfind('/');
    const std::string_view name =
        std::string_view(fileName).substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && name.size() - dot > 3) {
        const std::string_view suffix = name.substr(dot + 1, 3);
        if ((suffix[0] | 0x20) == 's' && (suffix[1] | 0x20) == 'v' && (suffix[2] | 0x20) == 'g')
            return PictureNeeds::GuiApplication;
    }
    if (metafileKind(head) != Metafile::None || startsWith(head, "\x1f\x8b") ||
        head.find("<svg") != std::string_view::npos)
        return PictureNeeds::GuiApplication;
    // No image plugin takes these signatures, so Qt's own decoders read them under any name.
    if (startsWith(head, std::string_view("\x89PNG\r\n\x1a\n", 8)) || startsWith(head, "BM"))
        return PictureNeeds::BuiltInDecoder;
    static constexpr std::string_view PluginSignatures[] = {
        std::string_view("\xFF\xD8\xFF", 3), "GIF87a", "GIF89a", std::string_view("II*\0", 4),
        std::string_view("MM\0*", 4)};
    for (const std::string_view signature : PluginSignatures) {
        if (startsWith(head, signature))
            return PictureNeeds::ImagePlugins;
    }
    if (head.size() >= 12 && startsWith(head, "RIFF") && head.substr(8, 4) == "WEBP")
        return PictureNeeds::ImagePlugins;
    return PictureNeeds::GuiApplication;
}
