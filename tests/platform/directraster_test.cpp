// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The direct decoders against Qt's loader: every kind of PNG picture, written here with libpng,
// and the plain kind of BMP picture give the raster that Qt's loader gives, or are handed over
// to it; damaged files and sizes outside the limits are always handed over.

#include "platform/directraster.h"
#include "platform/pictureloader.h"
#include "platform/pngraster.h"

#include "picturetest_util.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Builds PNG and BMP files in memory, saves them in a temporary folder and compares two readings
// of the same file: the direct decoder's and loadPictureRaster's. A PngLayout describes one PNG;
// samples turns it into channel values, writePng packs and encodes them, and the fixture's write
// puts the bytes on disk. The BMP files come from bmp24 or from Qt's own writer. A direct decoder
// answers with an empty optional to hand a file over, so the tests check whether it answered
// before they compare the rasters. Sample values come from a fixed mixing function, so a failure
// repeats from run to run.
enum class Transparency { None, PaletteAlpha, ColourKey };
// Random scatters the sample values; Ramp counts upwards and wraps at the sample range, so a large
// enough picture reaches each level.
enum class Pattern { Random, Ramp };
enum class Expected { Direct, HandedOver };
// Bit flags, combined with |, hence the powers of two. The enum is unscoped so that a combination
// converts to the int member of PngLayout.
enum Chunks { NoChunks = 0, Gamma = 1, StandardRgb = 2, IccProfile = 4 };

// One PNG to write. It stays an aggregate with defaults so that a table row names only what
// differs from a plain 17 x 9 picture.
struct PngLayout
{
    const char *name;
    int colorType;
    // Bits for one channel sample, or for one index in a palette picture; not bits for a whole
    // pixel.
    int bitDepth;
    // An odd width leaves packed rows ending inside a byte: 17 one-bit samples fill two bytes and
    // one bit of a third.
    int width = 17;
    int height = 9;
    Transparency transparency = Transparency::None;
    bool interlaced = false;
    int paletteSize = 0; // palette pictures: entries; indices reach one past the last when negative
    int chunks = NoChunks;
    Pattern pattern = Pattern::Random;
    Expected expected = Expected::Direct;
};

// Samples stored for one pixel. Grey and palette pictures both fall to the default, since a
// palette pixel is a single index whatever its colour has.
int channelCount(int colorType)
{
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// Scrambles a counter into a repeatable, random-looking value by shifts and multiplications that
// wrap modulo 2^32. Zero stays zero, so the first sample of a picture is 0.
uint32_t mixed(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7FEB352D;
    v ^= v >> 15;
    v *= 0x846CA68B;
    return v ^ (v >> 16);
}

// A small ICC profile that libpng accepts for RGB pictures: version 2, display class, one tag
// (the white point), then filler that does not compress to almost nothing (libpng finds a
// profile whose stream is tiny "too short").
std::vector<png_byte> iccProfile()
{
    std::vector<png_byte> profile(200, 0);
    for (size_t i = 164; i < profile.size(); ++i)
        profile[i] = png_byte(mixed(uint32_t(i)));
    // ICC numbers are big-endian: i = 0 writes the top byte (shift 24) and i = 3 the lowest (shift
    // 0).
    const auto put32 = [&profile](size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            profile[offset + size_t(i)] = png_byte(v >> (24 - 8 * i));
    };
    // The first field must equal the real length, or libpng rejects the profile.
    put32(0, uint32_t(profile.size()));
    put32(8, 0x02100000);
    std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
    std::memcpy(&profile[36], "acsp", 4);
    put32(68, 0x0000F6D6); // D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    // The tag count is followed by one 12-byte entry at 132 to 143: name, offset and size. The
    // tag's data therefore starts at 144, and its 20 bytes end where the filler begins, at 164.
    put32(128, 1); // tags
    std::memcpy(&profile[132], "wtpt", 4);
    put32(136, 144);
    put32(140, 20);
    std::memcpy(&profile[144], "XYZ ", 4);
    // The same three values as the illuminant above, as 16.16 fixed point (0x00010000 is 1.0). The
    // four bytes before them are reserved and stay zero.
    put32(152, 0x0000F6D6);
    put32(156, 0x00010000);
    put32(160, 0x0000D32D);
    return profile;
}

// The picture's samples: one value a channel, below 2^bitDepth. Colour-keyed pictures take the
// key (the first pixel's colour) in every fifth pixel as well.
std::vector<uint32_t> samples(const PngLayout &layout)
{
    const int channels = channelCount(layout.colorType);
    // Exclusive upper bound of a sample. For a palette it is the entry count, so a size of 5 gives
    // indices 0 to 4, while -5 gives 1 + 5 = 6 and lets index 5 appear beside a palette of five
    // entries.
    const uint32_t range =
        layout.colorType == PNG_COLOR_TYPE_PALETTE
            ? uint32_t(layout.paletteSize < 0 ? 1 - layout.paletteSize : layout.paletteSize)
            : 1u << layout.bitDepth;
    std::vector<uint32_t> values(size_t(layout.width) * size_t(layout.height) * size_t(channels));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (layout.pattern == Pattern::Ramp ? uint32_t(i) : mixed(uint32_t(i))) % range;
    if (layout.transparency == Transparency::ColourKey) {
        // Without these copies a scattered 16-bit colour would match the key only by chance. With
        // three channels, p = 5 overwrites samples 15 to 17 with samples 0 to 2. The array holds
        // whole pixels, so a pixel that starts inside it also ends inside it.
        for (size_t p = 5; p * size_t(channels) < values.size(); p += 5) {
            for (int c = 0; c < channels; ++c)
                values[p * size_t(channels) + size_t(c)] = values[size_t(c)];
        }
    }
    return values;
}

// libpng's write callback. The io pointer is the vector handed to png_set_write_fn, which must
// outlive the writing; libpng calls this many times, so the bytes are appended.
extern "C" void appendToVector(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<std::vector<png_byte> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A null flush callback would make libpng use its default one, which treats the io pointer as a
// stdio FILE, while here it points to a vector.
extern "C" void flushNothing(png_structp) {}

// The PNG file of that layout, or an empty array where libpng refused to write it.
std::vector<png_byte> writePng(const PngLayout &layout)
{
    std::vector<png_byte> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const std::vector<uint32_t> values = samples(layout);
    const int channels = channelCount(layout.colorType);
    // Rounded up, because each PNG row starts on a new byte: 17 samples of 1 bit give (17 + 7) / 8
    // = 3 bytes.
    const size_t rowBytes = (size_t(layout.width) * size_t(channels) * size_t(layout.bitDepth) + 7) / 8;
    std::vector<png_byte> image(rowBytes * size_t(layout.height), 0);
    for (int y = 0; y < layout.height; ++y) {
        png_byte *row = &image[rowBytes * size_t(y)];
        for (int s = 0; s < layout.width * channels; ++s) {
            const uint32_t v = values[size_t(y) * size_t(layout.width * channels) + size_t(s)];
            if (layout.bitDepth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                row[2 * s] = png_byte(v >> 8);
                row[2 * s + 1] = png_byte(v);
            } else if (layout.bitDepth == 8) {
                row[s] = png_byte(v);
            } else {
                const int bit = s * layout.bitDepth;
                // Smaller samples fill a byte from its high bits down. With 2 bits, sample 5
                // starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 = 4. The |=
                // relies on the image having been zeroed.
                row[bit / 8] |= png_byte(v << (8 - layout.bitDepth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < layout.height; ++y)
        rows.push_back(&image[rowBytes * size_t(y)]);
    // The vectors are declared above setjmp, so an error return does not jump over their
    // construction, and leaving the function still releases them.
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    const std::vector<png_byte> profile = iccProfile();

    // With no error handler given, libpng reports an error by jumping back here. The result is
    // then a new empty array and not out, which may already hold part of a file.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToVector, flushNothing);
    png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height), layout.bitDepth,
                 layout.colorType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (layout.colorType == PNG_COLOR_TYPE_PALETTE) {
        const int entries = layout.paletteSize < 0 ? -layout.paletteSize : layout.paletteSize;
        for (int i = 0; i < entries; ++i) {
            const uint32_t v = mixed(uint32_t(1000 + i));
            palette.push_back({png_byte(v), png_byte(v >> 8), png_byte(v >> 16)});
            // Entry 0 is fully transparent, entry 1 opaque and the rest take mixed values, so that
            // both extremes and the levels between them occur.
            alphas.push_back(png_byte(i == 0 ? 0 : i == 1 ? 255 : v >> 24));
        }
        png_set_PLTE(png, info, palette.data(), entries);
        // At most 7 alpha values are written. PNG treats palette entries past the end of this
        // table as opaque, so the larger palettes test a table shorter than the palette.
        if (layout.transparency == Transparency::PaletteAlpha)
            png_set_tRNS(png, info, alphas.data(), std::min(entries, 7), nullptr);
    }
    if (layout.transparency == Transparency::ColourKey) {
        png_color_16 key{};
        // Grey pictures use only gray, RGB pictures only the other three, so all are filled. The
        // remainder keeps the indices inside a picture with fewer than three samples.
        key.gray = png_uint_16(values[0]);
        key.red = png_uint_16(values[0]);
        key.green = png_uint_16(values[1 % values.size()]);
        key.blue = png_uint_16(values[2 % values.size()]);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // libpng takes this gamma multiplied by 100000: 45455 stands for 0.45455, about 1 / 2.2.
    if (layout.chunks & Gamma)
        png_set_gAMA_fixed(png, info, 45455);
    if (layout.chunks & StandardRgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (layout.chunks & IccProfile)
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     png_uint_32(profile.size()));
    // libpng keeps this pointer and does not copy the pixels, so rows and image must live until
    // png_write_png returns. Interlaced pictures get the same full rows; libpng picks out the
    // pixels of each pass.
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// GoogleTest makes a new fixture for each test, so each gets its own empty folder, which is
// removed with the fixture. A folder that could not be made stops the test before its body.
class DirectRasterTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Gives the path of the saved file. The QFile closes on return, so its buffered bytes have
    // been written before a decoder opens the path; an existing file of that name is replaced.
    QString write(const char *name, const std::vector<png_byte> &bytes)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    QTemporaryDir m_dir;
};

// Each file goes through three readers: readPngRaster on the bytes, loadPngDirectly on the path,
// and loadPictureRaster, whose raster is the measure for the other two.
TEST_F(DirectRasterTest, EveryKindOfPngGivesQtsRasterOrIsHandedOver)
{
    constexpr int Gray = PNG_COLOR_TYPE_GRAY;
    constexpr int GrayAlpha = PNG_COLOR_TYPE_GRAY_ALPHA;
    constexpr int Rgb = PNG_COLOR_TYPE_RGB;
    constexpr int Rgba = PNG_COLOR_TYPE_RGB_ALPHA;
    constexpr int Palette = PNG_COLOR_TYPE_PALETTE;
    using T = Transparency;
    const PngLayout layouts[] = {
        {"gray1.png", Gray, 1},
        {"gray2.png", Gray, 2},
        {"gray4.png", Gray, 4},
        {"gray8.png", Gray, 8},
        {"gray16.png", Gray, 16},
        // Every 16-bit level, and every pair of 8-bit values, for the rounding of each.
        {"gray16-levels.png", Gray, 16, 256, 256, T::None, false, 0, NoChunks, Pattern::Ramp},
        {"gray-alpha8.png", GrayAlpha, 8},
        {"gray-alpha8-pairs.png", GrayAlpha, 8, 256, 256, T::None, false, 0, NoChunks,
         Pattern::Ramp},
        {"gray-alpha16.png", GrayAlpha, 16, 128, 64},
        {"rgb8.png", Rgb, 8},
        {"rgb16.png", Rgb, 16, 128, 64},
        {"rgba8.png", Rgba, 8},
        {"rgba8-pairs.png", Rgba, 8, 256, 64, T::None, false, 0, NoChunks, Pattern::Ramp},
        {"rgba16.png", Rgba, 16, 128, 64},
        {"palette1.png", Palette, 1, 17, 9, T::None, false, 2},
        {"palette2.png", Palette, 2, 17, 9, T::None, false, 4},
        {"palette4.png", Palette, 4, 17, 9, T::None, false, 13},
        {"palette8.png", Palette, 8, 17, 9, T::None, false, 200},
        {"palette1-trns.png", Palette, 1, 17, 9, T::PaletteAlpha, false, 2},
        {"palette2-trns.png", Palette, 2, 17, 9, T::PaletteAlpha, false, 3},
        {"palette4-trns.png", Palette, 4, 17, 9, T::PaletteAlpha, false, 16},
        {"palette8-trns.png", Palette, 8, 17, 9, T::PaletteAlpha, false, 256},
        // Indices one past the palette: Qt's reader shows entry 0 there.
        {"palette8-beyond.png", Palette, 8, 17, 9, T::None, false, -5, NoChunks, Pattern::Random,
         Expected::HandedOver},
        {"gray1-key.png", Gray, 1, 17, 9, T::ColourKey},
        {"gray2-key.png", Gray, 2, 17, 9, T::ColourKey},
        {"gray4-key.png", Gray, 4, 17, 9, T::ColourKey},
        {"gray8-key.png", Gray, 8, 17, 9, T::ColourKey},
        {"gray16-key.png", Gray, 16, 17, 9, T::ColourKey},
        {"rgb8-key.png", Rgb, 8, 17, 9, T::ColourKey},
        {"rgb16-key.png", Rgb, 16, 17, 9, T::ColourKey, false, 0, NoChunks, Pattern::Random,
         Expected::HandedOver},
        {"rgb8-interlaced.png", Rgb, 8, 37, 29, T::None, true},
        {"rgba16-interlaced.png", Rgba, 16, 37, 29, T::None, true},
        {"palette4-interlaced.png", Palette, 4, 37, 29, T::PaletteAlpha, true, 9},
        {"gray2-interlaced.png", Gray, 2, 37, 29, T::None, true},
        {"rgb8-gamma.png", Rgb, 8, 17, 9, T::None, false, 0, Gamma},
        {"rgb8-srgb.png", Rgb, 8, 17, 9, T::None, false, 0, StandardRgb | Gamma},
        {"rgba8-icc.png", Rgba, 8, 17, 9, T::None, false, 0, IccProfile},
        {"odd-8x8.png", Rgb, 8, 8, 8},
        {"odd-15x23.png", Rgba, 8, 15, 23},
    };
    // Counts the files that readPngRaster accepts. A refusal there is not a failure in itself, so
    // without the total at the end a short way that refused everything would pass unnoticed.
    int shortWays = 0;
    for (const PngLayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<png_byte> bytes = writePng(layout);
        ASSERT_FALSE(bytes.empty());
        const QString path = write(layout.name, bytes);
        // Layouts marked HandedOver must load here too: a thrown PictureError would fail the test.
        const Raster15 expected = loadPictureRaster(path);
        // The short way, which comes first, takes the commonest of these kinds.
        for (int threads : {1, 2}) {
            Raster15 shortWay;
            if (readPngRaster(bytes.data(), bytes.size(), threads, shortWay)) {
                // The comparison adds 1 in the single-threaded round only, so a file accepted with
                // one and with two threads counts once.
                shortWays += threads == 1;
                EXPECT_EQ(shortWay.words, expected.words) << threads << " threads";
            }
        }
        const std::optional<Raster15> direct =
            loadPngDirectly(QFile::encodeName(path).toStdString());
        ASSERT_EQ(direct.has_value(), layout.expected == Expected::Direct);
        if (!direct)
            continue;
        EXPECT_EQ(direct->width, expected.width);
        EXPECT_EQ(direct->height, expected.height);
        EXPECT_EQ(direct->words, expected.words);
    }
    // 8-bit truecolour with or without alpha, and the palettes, with or without transparency.
    EXPECT_EQ(shortWays, 16);
}

// A PNG file cut, corrupted or sized so that Qt's loader refuses it: the direct decoder hands it
// over, whatever libpng makes of it.
TEST_F(DirectRasterTest, DamagedFilesAndSizesOutsideTheLimitsAreHandedOver)
{
    // The sound file is shown to decode directly first, so that a refusal below comes from the
    // damage and not from the kind of picture.
    const std::vector<png_byte> good = writePng({"good.png", PNG_COLOR_TYPE_RGB, 8, 64, 32});
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(
        loadPngDirectly(QFile::encodeName(write("good.png", good)).toStdString()).has_value());
    const size_t idat =
        size_t(std::search(good.begin(), good.end(), "IDAT", "IDAT" + 4) - good.begin());
    // Keeps the first bytes only. The closing IEND chunk has no data and takes 12 bytes, so
    // dropping 12 removes it whole and dropping 4 removes just its CRC.
    const auto cut = [&good](size_t size) {
        return std::vector<png_byte>(good.begin(), good.begin() + std::ptrdiff_t(size));
    };
    // A changed byte, with the chunk's CRC made to match where the chunk is given: the
    // damage is then one that only decoding finds.
    const auto flipped = [&good, idat](size_t offset, bool fixCrc) {
        std::vector<png_byte> bytes = good;
        // Flips one bit. In the first data byte, at idat + 4, this breaks the check in the zlib
        // header, which stays wrong even when the chunk's CRC is renewed.
        bytes[offset] ^= 0x40;
        if (fixCrc) {
            // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a CRC. The index
            // idat points at the type, so the length lies just before it. The CRC covers type and
            // data, hence length + 4 bytes, and is stored right after them.
            const size_t length = size_t(bytes[idat - 4]) << 24 | size_t(bytes[idat - 3]) << 16 |
                                  size_t(bytes[idat - 2]) << 8 | bytes[idat - 1];
            const uint32_t crc = picturetest::crc32(
                QByteArray(reinterpret_cast<const char *>(&bytes[idat]), qsizetype(length + 4)));
            for (int i = 0; i < 4; ++i)
                bytes[idat + 4 + length + size_t(i)] = png_byte(crc >> (24 - 8 * i));
        }
        return bytes;
    };
    // The last three are sound PNG files that are merely too small: 7 pixels on one side is one
    // below the 8 x 8 picture that the other test loads.
    const struct
    {
        const char *name;
        std::vector<png_byte> bytes;
    } cases[] = {
        {"in-idat.png", cut(idat + 20)},
        {"before-iend.png", cut(good.size() - 12)},
        {"iend-crc-missing.png", cut(good.size() - 4)},
        {"idat-data.png", flipped(idat + 4, true)},
        {"idat-crc.png", flipped(idat + 10, false)},
        {"signature-only.png", cut(8)},
        {"narrow.png", writePng({"narrow.png", PNG_COLOR_TYPE_RGB, 8, 7, 16})},
        {"short.png", writePng({"short.png", PNG_COLOR_TYPE_GRAY, 8, 16, 7})},
        {"one-pixel.png", writePng({"one-pixel.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, 1})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.bytes);
        // The usual loader must refuse the file as well, so handing it over ends in an error
        // message and not in a picture.
        EXPECT_THROW(loadPictureRaster(path), PictureError);
        EXPECT_FALSE(loadPngDirectly(QFile::encodeName(path).toStdString()).has_value());
    }
    EXPECT_FALSE(loadPngDirectly(
                     QFile::encodeName(m_dir.filePath(QStringLiteral("missing.png"))).toStdString())
                     .has_value());
    // A folder's path must also give an empty result; an exception would fail the test.
    EXPECT_FALSE(loadPngDirectly(QFile::encodeName(m_dir.path()).toStdString()).has_value());
}

// A BMP file of 24 bits a pixel with the Windows 3 header: rows bottom first (top first with a
// negative height), gap bytes of 0x5A between the headers and the pixel data at dataOffset;
// an offset into the headers still has the data right after them.
// Other bit counts only change the header, for files that must be handed over.
QByteArray bmp24(int width, int height, uint32_t dataOffset = 54, int bitCount = 24)
{
    using picturetest::littleEndian;
    const int rows = height < 0 ? -height : height;
    // BMP rows are padded to a multiple of 4 bytes. A width of 17 needs 51 bytes and gets (408 +
    // 31) / 32 * 4 = 52.
    const uint32_t rowBytes = (uint32_t(width) * 24 + 31) / 32 * 4;
    QByteArray out = "BM" + littleEndian(dataOffset + rowBytes * uint32_t(rows), 4) +
                     littleEndian(0, 4) + littleEndian(dataOffset, 4);
    // A negative height goes through uint32_t and is stored as its two's complement, which is how
    // BMP marks rows stored from the top.
    out += littleEndian(40, 4) + littleEndian(uint32_t(width), 4) +
           littleEndian(uint32_t(height), 4) + littleEndian(1, 2) +
           littleEndian(uint32_t(bitCount), 2) + littleEndian(0, 4) +
           littleEndian(rowBytes * uint32_t(rows), 4) + littleEndian(2835, 4) +
           littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4);
    // The headers take 14 + 40 = 54 bytes, so an offset of 100 adds 46 gap bytes. An offset of 40
    // would give -14, which the maximum turns into no gap.
    out += QByteArray(std::max<qsizetype>(0, qsizetype(dataOffset) - out.size()), '\x5A');
    // The padding bytes get mixed values too, so a decoder that takes them for pixels gives a
    // different raster.
    for (uint32_t i = 0; i < rowBytes * uint32_t(rows); ++i)
        out += char(mixed(i));
    return out;
}

// The refused files differ from the accepted ones in one respect each: the data offset, the pixel
// format, the height or the length.
TEST_F(DirectRasterTest, PlainBmpPicturesGiveQtsRasterAndOthersAreHandedOver)
{
    const auto bytesOf = [](const QByteArray &data) {
        return std::vector<png_byte>(data.begin(), data.end());
    };
    // Encodes with Qt's BMP writer, in memory, so that files not laid out by bmp24 are tested as
    // well.
    const auto saved = [](const QImage &image) {
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");
        return std::vector<png_byte>(data.begin(), data.end());
    };
    QImage indexed(24, 16, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(10, 200, 30), qRgb(250, 5, 128)});
    for (int y = 0; y < indexed.height(); ++y) {
        // Stripes three pixels wide whose colours swap on each row. With 16 rows, row 0 and row 15
        // are opposites, so a picture read upside down differs in each pixel.
        for (int x = 0; x < indexed.width(); ++x)
            indexed.setPixel(x, y, uint((x / 3 + y) % 2));
    }
    QImage rgb = indexed.convertToFormat(QImage::Format_RGB32);
    const struct
    {
        const char *name;
        std::vector<png_byte> bytes;
        bool direct;
    } cases[] = {
        {"bottom-up.bmp", bytesOf(bmp24(17, 9)), true},
        {"top-down.bmp", bytesOf(bmp24(13, -11)), true},
        {"gap.bmp", bytesOf(bmp24(16, 8, 100)), true},
        {"qt-rgb.bmp", saved(rgb), true},
        {"named.png", bytesOf(bmp24(21, 10)), true},
        {"offset-in-header.bmp", bytesOf(bmp24(16, 8, 40)), false},
        {"indexed.bmp", saved(indexed), false},
        {"short.bmp", bytesOf(bmp24(16, 7)), false},
        {"cut.bmp", bytesOf(bmp24(16, 16).chopped(5)), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.bytes);
        const std::optional<Raster15> direct =
            loadBmpDirectly(QFile::encodeName(path).toStdString());
        ASSERT_EQ(direct.has_value(), c.direct);
        // The PNG decoder must refuse these by their contents: one of them is a BMP named .png,
        // which the BMP decoder has to accept.
        EXPECT_FALSE(loadPngDirectly(QFile::encodeName(path).toStdString()).has_value());
        if (!direct)
            continue;
        // Loaded only for files that were accepted, because the usual loader throws for a BMP
        // whose data is cut short.
        const Raster15 expected = loadPictureRaster(path);
        EXPECT_EQ(direct->width, expected.width);
        EXPECT_EQ(direct->height, expected.height);
        EXPECT_EQ(direct->words, expected.words);
    }
}

} // namespace
