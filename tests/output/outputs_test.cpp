// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "output/outputs.h"

#include "output/bitmapexport.h"
#include "output/rawfiles.h"
#include "output/savefile.h"

#include "testjob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace TestJob;

namespace {

// Checks saving by output kind: the file name a save ends up with, the bytes that land there, and
// the parts of a result that then count as saved. A VectorQuant gets a small known job, saveOutput
// writes it into a temporary folder, and the file read back is compared with what the byte
// builders return for the same state. The layout of those bytes is not checked here, just that the
// kind leads to the right builder. The kind names serve failure messages alone.
const char *kindName(OutputKind kind)
{
    switch (kind) {
    case OutputKind::Tileset:
        return "tileset";
    case OutputKind::Map:
        return "map";
    case OutputKind::Palette:
        return "palette";
    case OutputKind::Image:
        return "image";
    case OutputKind::TilesetBitmap:
        return "tileset bitmap";
    }
    return "?";
}

} // namespace

// The two bitmap kinds gain .bmp when the given name has no extension, so picture becomes
// picture.bmp, while picture.raw keeps its name although it holds a bitmap. The three raw kinds
// leave a bare name such as tiles alone.
TEST(Outputs, EachKindWritesItsBytesUnderItsName)
{
    VectorQuant vq;
    fill(vq, 3, 2, 5, 33);
    const struct
    {
        OutputKind kind;
        const char *given;
        const char *written;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {OutputKind::Tileset, "tiles", "tiles", tilesetFileBytes(vq)},
        {OutputKind::Map, "map.raw", "map.raw", mapFileBytes(vq)},
        {OutputKind::Palette, "pal", "pal", paletteFileBytes(vq)},
        {OutputKind::Image, "picture", "picture.bmp", imageBitmapBytes(vq)},
        {OutputKind::Image, "picture.raw", "picture.raw", imageBitmapBytes(vq)},
        {OutputKind::TilesetBitmap, "sheet", "sheet.bmp", tilesetBitmapBytes(vq)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << kindName(c.kind) << " as " << c.given);
        // A new folder per case lets the listing below hold exactly one name. Hidden files are
        // listed too, so a leftover temporary file fails the case.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString given = dir.filePath(c.given);
        EXPECT_EQ(savedFileName(c.kind, given.toStdString()),
                  dir.filePath(c.written).toStdString());
        saveOutput(vq, c.kind, given.toStdString());
        EXPECT_EQ(readFile(dir.filePath(c.written)), c.bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QString::fromUtf8(c.written)});
    }
}

TEST(Outputs, FailuresNameTheFileActuallyWritten)
{
    VectorQuant vq;
    fill(vq, 2, 2, 3, 8);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder is not created, so the save has to fail, and the message must carry the completed
    // name sheet.bmp instead of the one passed in.
    const QString given = dir.filePath("missing/sheet");
    try {
        saveOutput(vq, OutputKind::TilesetBitmap, given.toStdString());
        ADD_FAILURE() << "saving into a missing folder succeeded";
    } catch (const SaveError &e) {
        EXPECT_EQ(QString::fromStdString(e.message()),
                  "Cannot save " + given + ".bmp: No such file or directory");
    }
}

TEST(Outputs, IncompleteStateIsASaveErrorAndWritesNothing)
{
    VectorQuant vq; // no job: counts beyond empty arrays
    vq.VQSettings.NumTiles = 4;
    // 300 is also more than the 256 colours a palette file can take.
    vq.VQSettings.NumColors = 300;
    vq.VQSettings.TilesAcross = 2;
    vq.VQSettings.TilesDown = 2;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (OutputKind kind : {OutputKind::Tileset, OutputKind::Map, OutputKind::Palette,
                            OutputKind::Image, OutputKind::TilesetBitmap}) {
        SCOPED_TRACE(kindName(kind));
        const QString given = dir.filePath("out");
        try {
            saveOutput(vq, kind, given.toStdString());
            ADD_FAILURE() << "an incomplete result was saved";
        } catch (const SaveError &e) {
            EXPECT_TRUE(QString::fromStdString(e.message())
                            .startsWith(QString::fromStdString(
                                "Cannot save " + savedFileName(kind, given.toStdString()) +
                                ": the result is incomplete")))
                << e.what();
        }
    }
    // One check after the loop covers the five attempts: they share the folder, so a file left by
    // one of them would still be there.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// Bit 1 stands for the tileset, 2 for the map and 4 for the palette, and a save adds its bits to
// those already set. An image adds all three; a tileset bitmap adds 1 and 4, so 2 becomes 2 | 5 =
// 7 but 4 becomes 4 | 5 = 5.
TEST(Outputs, SavedMaskAfterEachKind)
{
    const struct
    {
        OutputKind kind;
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {OutputKind::Tileset, 0, 1},       {OutputKind::Tileset, 6, 7},
        {OutputKind::Tileset, 1, 1},       {OutputKind::Map, 0, 2},
        {OutputKind::Map, 5, 7},           {OutputKind::Map, 2, 2},
        {OutputKind::Palette, 0, 4},       {OutputKind::Palette, 3, 7},
        {OutputKind::Palette, 4, 4},       {OutputKind::Image, 0, 7},
        {OutputKind::Image, 2, 7},         {OutputKind::Image, 7, 7},
        {OutputKind::TilesetBitmap, 0, 5}, // the map still counts as unsaved
        {OutputKind::TilesetBitmap, 2, 7}, {OutputKind::TilesetBitmap, 4, 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(updatedSavedMask(c.kind, c.before), c.after)
            << kindName(c.kind) << " after " << c.before;
}
