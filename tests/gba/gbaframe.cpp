// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

// Runs a cartridge headless on the emulated console and checks what it draws:
//   gbaframe ROM --compare PICTURE.bmp [--still] [--save PREFIX]
// compares the first screen with the top-left of the converted picture (and the screen around a
// smaller picture with its colour 0, the backdrop) and, for a picture larger than the screen and
// without --still (a program that does not scroll), scrolls with the d-pad (a short press, then to
// the far corner and back) and compares each frame with the part of the picture it must show.
// Status 0 when every frame matches pixel for pixel and the cartridge header is valid, 1 when not,
// 2 when the files cannot be used. --save writes the frames compared as PREFIX-start.png,
// PREFIX-short.png and PREFIX-corner.png.
//   gbaframe ROM --layers 8|4 FRONT.bmp BACK.bmp [--save PREFIX]
// checks a program that shows two backgrounds (see compareLayers).
//   gbaframe --pattern WIDTH HEIGHT FILE.png
// writes a test picture: a gradient, different in every cell, with diagonal stripes that the
// conversion may draw with mirrored tiles.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <mgba/core/core.h>
#include <mgba/core/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr int ScreenWidth = 240;
constexpr int ScreenHeight = 160;
// Frames for the program to set up (BIOS decompression of a full VRAM takes a few).
constexpr int StartFrames = 30;

// KEYINPUT bit numbers, as the core's key mask takes them.
constexpr uint32_t KeyRight = 1u << 4;
constexpr uint32_t KeyLeft = 1u << 5;
constexpr uint32_t KeyUp = 1u << 6;
constexpr uint32_t KeyDown = 1u << 7;

void quietLog(mLogger *, int, mLogLevel level, const char *format, va_list args)
{
    if (level & (mLOG_FATAL | mLOG_ERROR)) {
        std::vfprintf(stderr, format, args);
        std::fputc('\n', stderr);
    }
}

class Console
{
public:
    bool start(const char *romPath)
    {
        m_core = mCoreFind(romPath);
        if (!m_core)
            return false;
        if (!m_core->init(m_core)) {
            m_core = nullptr;
            return false;
        }
        mCoreInitConfig(m_core, nullptr);
        m_pixels.assign(ScreenWidth * ScreenHeight, 0);
        m_core->setVideoBuffer(m_core, m_pixels.data(), ScreenWidth);
        if (!mCoreLoadFile(m_core, romPath))
            return false;
        m_core->reset(m_core);
        return true;
    }

    ~Console()
    {
        if (m_core) {
            mCoreConfigDeinit(&m_core->config);
            m_core->deinit(m_core);
        }
    }

    void run(int frames, uint32_t keys)
    {
        m_core->setKeys(m_core, keys);
        for (int i = 0; i < frames; ++i)
            m_core->runFrame(m_core);
    }

    // The frame as RGB: the core writes each pixel as a 32-bit word with red in the low byte,
    // each 5-bit channel widened as v << 3 | v >> 2; the top byte is not alpha.
    QImage frame() const
    {
        QImage image(ScreenWidth, ScreenHeight, QImage::Format_RGB32);
        for (int y = 0; y < ScreenHeight; ++y) {
            for (int x = 0; x < ScreenWidth; ++x) {
                const uint32_t word = m_pixels[y * ScreenWidth + x];
                image.setPixel(x, y, qRgb(word & 0xFF, word >> 8 & 0xFF, word >> 16 & 0xFF));
            }
        }
        return image;
    }

private:
    mCore *m_core = nullptr;
    std::vector<color_t> m_pixels;
};

// Pixels of the screen that differ from the picture's part at (left, top); the first one in
// firstMismatch.
int countMismatches(const QImage &frame, const QImage &picture, int left, int top,
                    QString *firstMismatch = nullptr)
{
    const int width = std::min(ScreenWidth, picture.width());
    const int height = std::min(ScreenHeight, picture.height());
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb shown = frame.pixel(x, y) & 0xFFFFFF;
            const QRgb wanted = picture.pixel(left + x, top + y) & 0xFFFFFF;
            if (shown != wanted && count++ == 0 && firstMismatch)
                *firstMismatch =
                    QString::asprintf("screen (%d, %d) shows %06X, the picture's (%d, %d) is %06X",
                                      x, y, shown, left + x, top + y, wanted);
        }
    }
    return count;
}

bool expectAt(const QImage &frame, const QImage &picture, int left, int top, const char *what)
{
    QString first;
    const int mismatches = countMismatches(frame, picture, left, top, &first);
    if (mismatches == 0) {
        std::printf("%s: the screen shows the picture from (%d, %d)\n", what, left, top);
        return true;
    }
    std::fprintf(stderr, "%s: %d pixels differ from the picture at (%d, %d); first: %s\n", what,
                 mismatches, left, top, qPrintable(first));
    return false;
}

// Pixels of the screen outside the picture that do not show the backdrop, the first one in
// firstMismatch.
int countPaddingMismatches(const QImage &frame, const QImage &picture, QRgb backdrop,
                           QString *firstMismatch)
{
    int count = 0;
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x) {
            if (x < picture.width() && y < picture.height())
                continue;
            const QRgb shown = frame.pixel(x, y) & 0xFFFFFF;
            if (shown != (backdrop & 0xFFFFFF) && count++ == 0)
                *firstMismatch = QString::asprintf("screen (%d, %d) shows %06X", x, y, shown);
        }
    }
    return count;
}

// The scroll position whose part of the picture the screen shows exactly, if there is one.
std::optional<QPoint> findShownPart(const QImage &frame, const QImage &picture)
{
    const int maxLeft = std::max(0, picture.width() - ScreenWidth);
    const int maxTop = std::max(0, picture.height() - ScreenHeight);
    for (int top = 0; top <= maxTop; ++top) {
        for (int left = 0; left <= maxLeft; ++left) {
            if (frame.pixel(0, 0) == picture.pixel(left, top) &&
                countMismatches(frame, picture, left, top) == 0)
                return QPoint(left, top);
        }
    }
    return std::nullopt;
}

// The emulator starts a cartridge whatever its header holds; the real console's boot ROM
// insists on the fixed byte 0x96 at 0xB2 and on the complement check at 0xBD, which makes the
// bytes 0xA0..0xBD sum to -0x19 modulo 256.
bool headerIsValid(const char *romPath)
{
    QFile file(QString::fromLocal8Bit(romPath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(0xC0);
    if (header.size() < 0xC0 || uint8_t(header[0xB2]) != 0x96) {
        std::fprintf(stderr, "%s: no cartridge header (0x96 at 0xB2)\n", romPath);
        return false;
    }
    unsigned sum = 0x19;
    for (int i = 0xA0; i <= 0xBD; ++i)
        sum += uint8_t(header[i]);
    if (sum % 256 != 0) {
        std::fprintf(stderr, "%s: the header's complement check 0x%02X is wrong\n", romPath,
                     unsigned(uint8_t(header[0xBD])));
        return false;
    }
    return true;
}

// Saves the frame as PREFIX-stage.png when a prefix is given.
bool saveFrame(const QImage &frame, const char *prefix, const char *stage)
{
    if (!prefix)
        return true;
    const QString path = QString::fromLocal8Bit(prefix) + '-' + stage + ".png";
    if (frame.save(path))
        return true;
    std::fprintf(stderr, "gbaframe: cannot save %s\n", qPrintable(path));
    return false;
}

int compare(const char *romPath, const char *picturePath, bool still, const char *savePrefix)
{
    const QImage indexed(QString::fromLocal8Bit(picturePath));
    const QImage picture = indexed.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull() || indexed.colorTable().isEmpty()) {
        std::fprintf(stderr, "gbaframe: cannot read %s\n", picturePath);
        return 2;
    }
    Console console;
    if (!console.start(romPath)) {
        std::fprintf(stderr, "gbaframe: cannot start %s\n", romPath);
        return 2;
    }

    console.run(StartFrames, 0);
    const QImage first = console.frame();
    if (!saveFrame(first, savePrefix, "start"))
        return 2;
    bool ok = headerIsValid(romPath);
    ok = expectAt(first, picture, 0, 0, "start") && ok;
    // Around a picture smaller than the screen: the map's padding and what lies beyond the map
    // show the backdrop, colour 0.
    QString firstPadding;
    const QRgb backdrop = indexed.colorTable().at(0);
    if (const int wrong = countPaddingMismatches(first, picture, backdrop, &firstPadding)) {
        std::fprintf(stderr,
                     "start: %d pixels around the picture are not the backdrop %06X; first: %s\n",
                     wrong, backdrop & 0xFFFFFF, qPrintable(firstPadding));
        ok = false;
    } else if (picture.width() < ScreenWidth || picture.height() < ScreenHeight) {
        std::printf("start: the screen shows the backdrop around the picture\n");
    }

    const int maxLeft = std::max(0, picture.width() - ScreenWidth);
    const int maxTop = std::max(0, picture.height() - ScreenHeight);
    if (!still && (maxLeft > 0 || maxTop > 0)) {
        // A short press stops between cells; where exactly depends on the program's speed.
        console.run(5, KeyRight | KeyDown);
        console.run(2, 0);
        const QImage shortPress = console.frame();
        if (!saveFrame(shortPress, savePrefix, "short"))
            return 2;
        const std::optional<QPoint> at = findShownPart(shortPress, picture);
        if (!at) {
            std::fprintf(stderr, "short press: the screen shows no part of the picture\n");
            ok = false;
        } else if ((maxLeft > 0 && at->x() == 0) || (maxTop > 0 && at->y() == 0)) {
            std::fprintf(stderr, "short press: the screen did not scroll, it shows (%d, %d)\n",
                         at->x(), at->y());
            ok = false;
        } else {
            std::printf("short press: the screen shows the picture from (%d, %d)\n", at->x(),
                        at->y());
        }
        // Long enough at one pixel a frame to reach the corner and push against it.
        const int holdFrames = std::max(maxLeft, maxTop) + 30;
        console.run(holdFrames, KeyRight | KeyDown);
        console.run(2, 0);
        const QImage corner = console.frame();
        if (!saveFrame(corner, savePrefix, "corner"))
            return 2;
        ok = expectAt(corner, picture, maxLeft, maxTop, "far corner") && ok;
        console.run(holdFrames, KeyLeft);
        console.run(2, 0);
        ok = expectAt(console.frame(), picture, 0, maxTop, "left edge") && ok;
        console.run(holdFrames, KeyUp);
        console.run(2, 0);
        ok = expectAt(console.frame(), picture, 0, 0, "back home") && ok;
    }
    return ok ? 0 : 1;
}

int writePattern(int width, int height, const char *path)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool stripe = (x < width / 2 ? x + y : x - y + height) / 3 % 3 == 0;
            image.setPixel(
                x, y,
                qRgb(x * 255 / width, y * 255 / height, stripe ? 230 : (x / 8 + y / 8) % 4 * 40));
        }
    }
    if (!image.save(QString::fromLocal8Bit(path))) {
        std::fprintf(stderr, "gbaframe: cannot save %s\n", path);
        return 2;
    }
    return 0;
}

// The pattern with round holes of the colour rgb (hexadecimal RRGGBB) every 48 pixels: the
// background colour of a layer that shows the one below through them. seed shifts the pattern,
// so that two layers differ.
int writeHoledPattern(int width, int height, const char *path, const char *rgb, int seed)
{
    const QRgb hole = 0xFF000000u | uint32_t(std::strtoul(rgb, nullptr, 16));
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = (x + seed) % 48 - 24, dy = (y + seed) % 48 - 24;
            image.setPixel(x, y,
                           dx * dx + dy * dy < 15 * 15
                               ? hole
                               : qRgb((x * 255 / width + seed * 40) % 256, y * 255 / height,
                                      (x / 8 + y / 8 + seed) % 4 * 50 + 40));
        }
    }
    if (!image.save(QString::fromLocal8Bit(path))) {
        std::fprintf(stderr, "gbaframe: cannot save %s\n", path);
        return 2;
    }
    return 0;
}

// A converted picture with its palette indices, which say where the layer is transparent:
// index 0, or in the 4-bit modes index 0 of any palette.
struct Layer
{
    QImage indexed;
    QImage rgb;
    bool transparent(int x, int y, bool fourBit) const
    {
        const int index = indexed.pixelIndex(x, y);
        return fourBit ? index % 16 == 0 : index == 0;
    }
};

bool readLayer(const char *path, Layer &layer)
{
    layer.indexed = QImage(QString::fromLocal8Bit(path));
    layer.rgb = layer.indexed.convertToFormat(QImage::Format_RGB32);
    if (layer.indexed.isNull() || layer.indexed.colorTable().isEmpty() ||
        layer.indexed.width() < ScreenWidth || layer.indexed.height() < ScreenHeight) {
        std::fprintf(stderr, "gbaframe: cannot read %s as a converted picture of a screen\n", path);
        return false;
    }
    return true;
}

// Two backgrounds on screen, the program showing front over back (no key), back alone (A held)
// and front alone (B held): each frame is compared with the pictures composed the same way,
// front's transparent pixels showing back.
int compareLayers(const char *romPath, const char *frontPath, const char *backPath, bool fourBit,
                  const char *savePrefix)
{
    Layer front, back;
    if (!readLayer(frontPath, front) || !readLayer(backPath, back))
        return 2;
    QImage composed(ScreenWidth, ScreenHeight, QImage::Format_RGB32);
    for (int y = 0; y < ScreenHeight; ++y) {
        for (int x = 0; x < ScreenWidth; ++x)
            composed.setPixel(x, y,
                              front.transparent(x, y, fourBit) ? back.rgb.pixel(x, y)
                                                               : front.rgb.pixel(x, y));
    }
    Console console;
    if (!console.start(romPath)) {
        std::fprintf(stderr, "gbaframe: cannot start %s\n", romPath);
        return 2;
    }
    constexpr uint32_t KeyA = 1u << 0;
    constexpr uint32_t KeyB = 1u << 1;
    bool ok = headerIsValid(romPath);
    struct Stage
    {
        uint32_t keys;
        const QImage *wanted;
        const char *what;
    };
    for (const Stage &stage : {Stage{0, &composed, "both"}, Stage{KeyA, &back.rgb, "back"},
                               Stage{KeyB, &front.rgb, "front"}}) {
        console.run(StartFrames, stage.keys);
        const QImage frame = console.frame();
        if (!saveFrame(frame, savePrefix, stage.what))
            return 2;
        ok = expectAt(frame, *stage.wanted, 0, 0, stage.what) && ok;
    }
    return ok ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: gbaframe ROM --compare PICTURE.bmp [--still] [--save PREFIX]\n"
                         "       gbaframe ROM --layers 8|4 FRONT.bmp BACK.bmp [--save PREFIX]\n"
                         "       gbaframe --pattern WIDTH HEIGHT FILE.png\n"
                         "       gbaframe --holes WIDTH HEIGHT FILE.png RRGGBB SEED\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    static mLogger logger{quietLog, nullptr};
    mLogSetDefaultLogger(&logger);

    if (argc == 5 && std::strcmp(argv[1], "--pattern") == 0)
        return writePattern(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if (argc == 7 && std::strcmp(argv[1], "--holes") == 0)
        return writeHoledPattern(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5],
                                 std::atoi(argv[6]));
    if ((argc == 6 || argc == 8) && std::strcmp(argv[2], "--layers") == 0) {
        if (argc == 8 && std::strcmp(argv[6], "--save") != 0)
            return usage();
        return compareLayers(argv[1], argv[4], argv[5], std::strcmp(argv[3], "4") == 0,
                             argc == 8 ? argv[7] : nullptr);
    }
    if (argc >= 4 && std::strcmp(argv[2], "--compare") == 0) {
        const char *savePrefix = nullptr;
        bool still = false;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "--still") == 0)
                still = true;
            else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc)
                savePrefix = argv[++i];
            else
                return usage();
        }
        return compare(argv[1], argv[3], still, savePrefix);
    }
    return usage();
}
