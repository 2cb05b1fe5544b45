// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The image view: enhancement painting, the colours of its modes, when it redraws, colour
// picking, loading and sizing, zooming, and that closing only minimizes it.

#include "forms/view.h"
#include "platform/pictureloader.h"

#include "addresslimit.h"

#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

// A picture of across x down cells, every pixel (0, 0, 0) counted as colour.
void makePicture(VectorQuant &vq, int across, int down)
{
    // LoadTiles cuts the raster into cells. The tests index them row by row, so cell 4 of a 3 x 2
    // picture is column 1 of row 1, and they find the levels in TileWeights at 0 afterwards. The
    // paint box is not sized here; a test that skips LoadImage resizes it itself.
    Raster15 raster(across * TileSize, down * TileSize);
    vq.LoadTiles(raster);
}

// Grabbing renders the paint box off screen through its own painting, so this also works while the
// view is hidden. x and y are paint-box pixels, which match picture pixels at zoom 1 alone.
QRgb shownPixel(TfrmView &view, int x, int y)
{
    return view.pbxImage->grab().toImage().pixel(x, y);
}

// The colour of pixel (x, y) of makePatternPicture: each differs from its neighbours.
QColor patternColour(int x, int y)
{
    // The ranges limit the picture to 3 x 2 cells: at x = 23 red is 235 and at y = 15 green is
    // 228. A fourth column would reach x = 31 and red 315, which is no valid QColor component.
    return QColor(10 * x + 5, 15 * y + 3, (7 * x + 13 * y) % 256);
}

// A picture of across x down cells (at most 3 x 2) whose pixels have patternColour.
void makePatternPicture(VectorQuant &vq, int across, int down)
{
    makePicture(vq, across, down);
    for (int y = 0; y < down * TileSize; ++y) {
        for (int x = 0; x < across * TileSize; ++x) {
            // The cell is counted row by row across the picture, then the pixel row by row inside
            // the cell. With across = 3, pixel (9, 14) goes to cell 1 * 3 + 1 = 4, pixel 6 * 8 + 1
            // = 49.
            const QColor c = patternColour(x, y);
            vq.VQSettings
                .ImageTiles[size_t((y / 8) * across + x / 8)][size_t((y % 8) * 8 + x % 8)] =
                TVQPixel{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()), 1};
        }
    }
}

// Turns the wheel by angle (120 a notch) over paint-box point pos. The event goes to the
// viewport, where the window system's wheel events over the paint box end up: Qt passes a sent
// (not spontaneous) wheel event to no parent.
void turnWheel(TfrmView &view, const QPoint &pos, int angle, Qt::KeyboardModifiers modifiers)
{
    // The local position has to be in the receiver's coordinates, hence the mapping from the paint
    // box to the viewport. The pixel delta stays empty, so the angle alone carries the movement.
    QWheelEvent wheel(view.pbxImage->mapTo(view.viewport(), pos), view.pbxImage->mapToGlobal(pos),
                      QPoint(), QPoint(0, angle), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);
}

// Writes a white picture of width x height pixels.
QString writePicture(const QTemporaryDir &dir, const QString &name, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString file = dir.filePath(name);
    // A failed save comes back as an empty string. Callers must check for it, or they would go on
    // to load a file that was not written.
    return picture.save(file) ? file : QString();
}

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each data row. A
// slot ending in _data fills the table for the test of the same name. The helpers further down are
// plain private methods, so they are not run as tests.
class TestView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pressLevels_data();
    void pressLevels();
    void dragPaintsLastPressedLevel();
    void doubleClickCountsTwice();
    void paintingNeedsEnhanceButton();
    void enhanceColours_data();
    void enhanceColours();
    void mappedBothFlipsRotates();
    void setViewModeRedraws_data();
    void setViewModeRedraws();
    void colourPick();
    void loadImageSizesAndCentres();
    void loadImageTooWideForScreen();
    void loadImageFailureChangesNothing();
    void closeMinimizes();
    void hugePictureWithoutMemory();
    void zoomKeys_data();
    void zoomKeys();
    void zoomWheel_data();
    void zoomWheel();
    void zoomDrawsBlocks();
    void mouseAtZoom_data();
    void mouseAtZoom();
    void zoomCaption();
    void zoomSizesWindow();
    void zoomKeepsPointInPlace_data();
    void zoomKeepsPointInPlace();
    void wheelScrollsWithoutCtrl();
    void loadImageKeepsZoom();
    void statusLine();
    void screenshot();

private:
    // The view works on this object's VQSettings in place: tests change the settings directly and
    // expect the view to show them, and they read the view's edits back from here. It must
    // therefore outlive the view.
    std::unique_ptr<VectorQuant> m_vq;
    std::unique_ptr<TfrmView> m_view;
    std::unique_ptr<QToolButton> m_btnColor;
    std::unique_ptr<QToolButton> m_btnEnhance;
    // One directory serves the whole run and is not emptied between tests. Two tests write
    // small.png, the later one replacing the file, and no test may create missing.png, because
    // loadImageFailureChangesNothing relies on its absence.
    QTemporaryDir m_dir;

    // A shown view over a 3 x 2 cell picture with the enhance tool down, in vmEnhance.
    void enhancing();
    // The view shown, active, with a loaded white picture of about a fifth of the screen's
    // available width and height (160 x 120 on the offscreen screen); 6x and more exceed it.
    void activeWithFifthOfScreen();
};

// Builds a fresh state for each data row, so zoom, levels and mode do not leak from one test to
// the next. The view gets plain pointers to the buttons, which stay owned here. Without
// setCheckable the later setChecked calls would have no effect; both tools start up, not down.
void TestView::init()
{
    m_vq = std::make_unique<VectorQuant>();
    m_view = std::make_unique<TfrmView>(*m_vq);
    m_btnColor = std::make_unique<QToolButton>();
    m_btnEnhance = std::make_unique<QToolButton>();
    m_btnColor->setCheckable(true);
    m_btnEnhance->setCheckable(true);
    m_view->setToolButtons(m_btnColor.get(), m_btnEnhance.get());
}

// The view goes first because it refers to the settings and to the buttons. The buttons survive
// until the next init replaces them, when no view is left that could still point to them.
void TestView::cleanup()
{
    m_view.reset();
    m_vq.reset();
}

// A failing QVERIFY in here returns from this helper, not from the test that called it, so the
// test carries on and may report further failures that follow from the first.
void TestView::enhancing()
{
    makePicture(*m_vq, 3, 2);
    // 3 x 2 cells of 8 pixels. LoadImage would set this size, but the picture is put straight into
    // the settings here.
    m_view->pbxImage->resize(24, 16);
    m_btnEnhance->setChecked(true);
    m_view->SetViewMode(vmEnhance);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
}

// Prepares the zoom tests that depend on the screen. Relative sizes keep them independent of the
// actual screen: 2x and 4x still fit, while 6x to 8x do not.
void TestView::activeWithFifthOfScreen()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QRect avail = m_view->screen()->availableGeometry();
    // The integer divisions round down to whole cells, so that LoadImage has nothing to crop. A
    // width of 1366 gives 273, then 34 cells, then 272 pixels.
    const QString file = writePicture(m_dir, QStringLiteral("fifth.png"), avail.width() / 5 / 8 * 8,
                                      avail.height() / 5 / 8 * 8);
    QVERIFY(!file.isEmpty());
    m_view->LoadImage(file);
    m_view->activateWindow();
    // Key presses for shortcuts need an active window; being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    QCoreApplication::processEvents();
}

// The levels form a ring of eight, 0 to 7. Left steps up, right steps down, and both wrap around;
// middle sets 0 whatever the level was.
void TestView::pressLevels_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("after");

    QTest::newRow("left raises") << 3 << Qt::LeftButton << 4;
    QTest::newRow("left wraps 7 to 0") << 7 << Qt::LeftButton << 0;
    QTest::newRow("right lowers") << 3 << Qt::RightButton << 2;
    QTest::newRow("right wraps 0 to 7") << 0 << Qt::RightButton << 7;
    QTest::newRow("middle clears") << 5 << Qt::MiddleButton << 0;
}

void TestView::pressLevels()
{
    QFETCH(int, before);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, after);
    enhancing();

    // Cell 4 is column 1 of row 1.
    m_vq->VQSettings.TileWeights[4] = uint8_t(before);
    const int redraws = m_view->redrawCount();
    // Shift is held to show that a modifier does not change what a press does.
    QTest::mousePress(m_view->pbxImage, button, Qt::ShiftModifier, QPoint(9, 14));
    QTest::mouseRelease(m_view->pbxImage, button, Qt::ShiftModifier, QPoint(9, 14));

    QCOMPARE(int(m_vq->VQSettings.TileWeights[4]), after);
    // The view remembers the level it has just set, and a following drag paints with it.
    QCOMPARE(int(m_view->PaintLevel), after);
    QVERIFY(m_view->redrawCount() > redraws);
    // The list leaves out cell 4, the one that was pressed.
    for (int t : {0, 1, 2, 3, 5})
        QCOMPARE(int(m_vq->VQSettings.TileWeights[size_t(t)]), 0);
}

void TestView::dragPaintsLastPressedLevel()
{
    enhancing();
    // A reference, not a copy, so the comparisons below see what the view has painted since.
    auto &weights = m_vq->VQSettings.TileWeights;
    weights = {3, 5, 6, 1, 0, 7};

    // A right press takes cell 0 from 3 to 2; the drag paints 2 whatever the cells held.
    QTest::mousePress(m_view->pbxImage, Qt::RightButton, {}, QPoint(1, 1));
    // (9, 1) lies in cell 1, which goes from 5 to 2, and (17, 9) in cell 5, which goes from 7 to
    // 2. A drag copies the level of the press and does not step each cell by one.
    QTest::mouseMove(m_view->pbxImage, QPoint(9, 1));
    QTest::mouseMove(m_view->pbxImage, QPoint(17, 9));
    // Outside the picture (the pointer left the paint box while the button is held).
    QTest::mouseMove(m_view->pbxImage, QPoint(40, -3));
    QTest::mouseRelease(m_view->pbxImage, Qt::RightButton, {}, QPoint(40, -3));
    QCOMPARE(weights, (std::vector<uint8_t>{2, 2, 6, 1, 0, 2}));

    // A middle press and its drag paint 0.
    QTest::mousePress(m_view->pbxImage, Qt::MiddleButton, {}, QPoint(1, 9));
    // Cell 3 was cleared by the press at (1, 9). Cell 4 already held 0, so the drag leaves it as
    // it is.
    QTest::mouseMove(m_view->pbxImage, QPoint(9, 9));
    QTest::mouseRelease(m_view->pbxImage, Qt::MiddleButton, {}, QPoint(9, 9));
    QCOMPARE(weights, (std::vector<uint8_t>{2, 2, 6, 0, 0, 2}));

    // Moving without a button changes nothing and does not redraw.
    const int redraws = m_view->redrawCount();
    // The handler is called directly, so that the button state is exactly none. (17, 1) is over
    // cell 2, whose 6 would become 0 if the last painted level were still applied.
    m_view->pbxImageMouseMove(Qt::NoButton, QPoint(17, 1));
    QCOMPARE(weights[2], uint8_t(6));
    QCOMPARE(m_view->redrawCount(), redraws);
}

void TestView::doubleClickCountsTwice()
{
    // Qt delivers the second press of a quick pair as a double-click event instead of a press. If
    // the view ignored that event, cell 2 would end at 1 instead of 2.
    enhancing();
    // The window system's order for a double click: press, release, double click, release.
    QTest::mousePress(m_view->pbxImage, Qt::LeftButton, {}, QPoint(20, 3));
    QTest::mouseRelease(m_view->pbxImage, Qt::LeftButton, {}, QPoint(20, 3));
    QTest::mouseDClick(m_view->pbxImage, Qt::LeftButton, {}, QPoint(20, 3));
    QTest::mouseRelease(m_view->pbxImage, Qt::LeftButton, {}, QPoint(20, 3));
    QCOMPARE(int(m_vq->VQSettings.TileWeights[2]), 2);
}

void TestView::paintingNeedsEnhanceButton()
{
    enhancing();
    m_btnEnhance->setChecked(false);
    QTest::mousePress(m_view->pbxImage, Qt::LeftButton, {}, QPoint(1, 1));
    // The tool must be down for a drag as well as for a press, so neither the press nor this move
    // may change a level.
    QTest::mouseMove(m_view->pbxImage, QPoint(9, 1));
    QTest::mouseRelease(m_view->pbxImage, Qt::LeftButton, {}, QPoint(9, 1));
    QCOMPARE(m_vq->VQSettings.TileWeights, std::vector<uint8_t>(6, 0));

    // With the tool down, a press outside the picture touches nothing.
    m_btnEnhance->setChecked(true);
    // The three points show why a range check has to come before the cell is computed. Column 24 /
    // 8 = 3 of row 0 would give index 3, a cell of the next row. -1 / 8 truncates to 0 and would
    // hit cell 0. Row 16 / 8 = 2 would give index 6, one past the end of the six levels.
    m_view->pbxImageMouseDown(Qt::LeftButton, QPoint(24, 0));
    m_view->pbxImageMouseDown(Qt::LeftButton, QPoint(-1, 5));
    m_view->pbxImageMouseDown(Qt::LeftButton, QPoint(3, 16));
    QCOMPARE(m_vq->VQSettings.TileWeights, std::vector<uint8_t>(6, 0));
}

// The test pixel is (33, 66, 99), whose mean is 66, the grey of level 0. In the tinted rows two
// channels hold 33, half of that, and the leading one holds 160, which is (66 + 255) / 2 rounded
// down.
void TestView::enhanceColours_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QColor>("shown");

    QTest::newRow("level 0 grey") << 0 << QColor(66, 66, 66);
    QTest::newRow("level 1 blue tint") << 1 << QColor(33, 33, 160);
    QTest::newRow("level 4 green tint") << 4 << QColor(33, 160, 33);
    QTest::newRow("level 7 red tint") << 7 << QColor(160, 33, 33);
}

void TestView::enhanceColours()
{
    QFETCH(int, level);
    QFETCH(QColor, shown);
    makePicture(*m_vq, 2, 1);
    m_view->pbxImage->resize(16, 8);
    // Pixel (5, 2) of cell 1 is pixel 2 * 8 + 5 of that cell.
    m_vq->VQSettings.ImageTiles[1][21] = TVQPixel{33, 66, 99, 1};
    m_vq->VQSettings.TileWeights[1] = uint8_t(level);
    m_view->SetViewMode(vmEnhance);
    QCOMPARE(QColor(shownPixel(*m_view, 8 + 5, 2)), shown);

    // The same pixel in vmImage keeps its colour.
    m_view->SetViewMode(vmImage);
    // Switching modes changes the drawing and not the cell data, so the untinted colour is back
    // although the level is still set.
    QCOMPARE(QColor(shownPixel(*m_view, 8 + 5, 2)), QColor(33, 66, 99));
}

void TestView::mappedBothFlipsRotates()
{
    makePicture(*m_vq, 2, 1);
    m_view->pbxImage->resize(16, 8);
    TVQSettings &s = m_vq->VQSettings;
    // Tiles 0 and 1 stay black, so drawing the wrong tile number could not pass for tile 2.
    s.Tileset.assign(3, TVQTile{});
    // Every pixel of the tile gets its own colour, and k * 4 stays within a byte, up to 252 at k =
    // 63. A flip along one axis alone would therefore show up.
    for (int k = 0; k < TilePixels; ++k)
        s.Tileset[2][size_t(k)] = TVQPixel{uint8_t(k * 4), uint8_t(255 - k), uint8_t(k), 1};
    // A map entry holds the tile number combined with the flip flags. The second cell uses the
    // same tile without flags, which shows that the flags act on their own cell and leave the
    // tileset unchanged.
    s.TileMap = {2 | FlipH | FlipV, 2};
    m_view->SetViewMode(vmMapped);

    const QImage shown = m_view->pbxImage->grab().toImage();
    for (int y = 0; y < TileSize; ++y) {
        for (int x = 0; x < TileSize; ++x) {
            // Both flips together are a half turn, which reverses the pixel order: the index is 63
            // - (y * 8 + x), so the top left corner shows pixel 63.
            const TVQPixel rotated = s.Tileset[2][size_t((7 - y) * 8 + (7 - x))];
            const TVQPixel plain = s.Tileset[2][size_t(y * 8 + x)];
            QCOMPARE(QColor(shown.pixel(x, y)), QColor(rotated.R, rotated.G, rotated.B));
            QCOMPARE(QColor(shown.pixel(8 + x, y)), QColor(plain.R, plain.G, plain.B));
        }
    }
}

// Setting the current mode again draws nothing for vmImage and vmEnhance, but vmMapped redraws
// even when it is already set. A shortcut for an unchanged mode must keep that exception.
void TestView::setViewModeRedraws_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("redraws");

    QTest::newRow("none to image") << int(vmNone) << int(vmImage) << 1;
    QTest::newRow("image again") << int(vmImage) << int(vmImage) << 0;
    QTest::newRow("enhance again") << int(vmEnhance) << int(vmEnhance) << 0;
    QTest::newRow("image to enhance") << int(vmImage) << int(vmEnhance) << 1;
    QTest::newRow("mapped to image") << int(vmMapped) << int(vmImage) << 1;
    QTest::newRow("mapped again") << int(vmMapped) << int(vmMapped) << 1;
}

void TestView::setViewModeRedraws()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, redraws);
    makePicture(*m_vq, 1, 1);
    m_vq->VQSettings.Tileset.assign(1, TVQTile{});
    m_view->pbxImage->resize(8, 8);

    m_view->SetViewMode(TViewMode(from));
    // Read after the first mode is set, so the difference counts the redraws of the second call
    // alone.
    const int before = m_view->redrawCount();
    m_view->SetViewMode(TViewMode(to));
    QCOMPARE(m_view->redrawCount() - before, redraws);
    QCOMPARE(int(m_view->ViewMode()), to);
}

void TestView::colourPick()
{
    makePicture(*m_vq, 2, 2);
    m_view->pbxImage->resize(16, 16);
    m_view->SetViewMode(vmImage);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // Pixel (3, 6) of cell 3.
    m_vq->VQSettings.ImageTiles[3][6 * 8 + 3] = TVQPixel{8, 132, 255, 1};
    // Point (11, 14) used below is pixel (3, 6) of cell 3: column 11 / 8 = 1, row 14 / 8 = 1, with
    // remainders 3 and 6.
    QSignalSpy picked(m_view.get(), &TfrmView::colorPicked);

    QTest::mouseClick(m_view->pbxImage, Qt::RightButton, {}, QPoint(11, 14));
    QCOMPARE(picked.count(), 0); // tool up

    m_btnColor->setChecked(true);
    QTest::mouseClick(m_view->pbxImage, Qt::RightButton, {}, QPoint(11, 14));
    // Either button picks. QTest reads the point (0, 0) as the widget's centre; the pixel there is
    // black too, so the expected value is 0 in both cases.
    QTest::mouseClick(m_view->pbxImage, Qt::LeftButton, {}, QPoint(0, 0));
    // Picking happens on release, so the release handler has to do its own range check. x = 16 is
    // the first column to the right of the 16-pixel picture.
    m_view->pbxImageMouseUp(QPoint(16, 3)); // outside: ignored
    QCOMPARE(picked.count(), 2);
    // The signal packs the colour with red in the lowest byte, then green, then blue: 8 + 33792 +
    // 16711680 = 16745480. A QRgb has red and blue the other way round.
    QCOMPARE(picked.at(0).at(0).value<uint32_t>(), 8u + 256u * 132u + 65536u * 255u);
    QCOMPARE(picked.at(1).at(0).value<uint32_t>(), 0u);
    // Picking never paints levels.
    QCOMPARE(m_vq->VQSettings.TileWeights, std::vector<uint8_t>(4, 0));
}

void TestView::loadImageSizesAndCentres()
{
    // 43 x 21 pixels crop to 40 x 16: 5 x 2 cells.
    QImage picture(43, 21, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    // One odd pixel in the second cell, at an uneven position, reveals swapped axes, cells in the
    // wrong order or a shifted crop, which a plain red picture would hide.
    picture.setPixel(9, 1, qRgb(0, 0, 255));
    const QString file = m_dir.filePath(QStringLiteral("small.png"));
    QVERIFY(picture.save(file));

    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_vq->VQSettings.TileMap.assign(10, 0);
    m_view->LoadImage(file);

    const TVQSettings &s = m_vq->VQSettings;
    QCOMPARE(s.TilesAcross, 5);
    QCOMPARE(s.TilesDown, 2);
    QCOMPARE(m_view->pbxImage->size(), QSize(40, 16));
    // The view is exactly as large as the picture, so there is no frame inside the window and no
    // scroll bar takes space.
    QCOMPARE(m_view->size(), QSize(40, 16));
    QCOMPARE(int(m_view->ViewMode()), int(vmImage));

    const QRect avail = m_view->screen()->availableGeometry();
    const QRect frame = m_view->frameGeometry();
    // The window is centred with its decoration included, within the area that panels leave free.
    // The halves are integer divisions, as an odd remainder would otherwise make the comparison
    // fail.
    QCOMPARE(frame.left() - avail.left(), (avail.width() - frame.width()) / 2);
    QCOMPARE(frame.top() - avail.top(), (avail.height() - frame.height()) / 2);

    QCOMPARE(QColor(shownPixel(*m_view, 9, 1)), QColor(0, 0, 255));
    QCOMPARE(QColor(shownPixel(*m_view, 0, 0)), QColor(255, 0, 0));
}

void TestView::loadImageTooWideForScreen()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QRect avail = m_view->screen()->availableGeometry();
    // The space the window manager's frame adds around the window; it is zero where there is none.
    const QSize decoration = m_view->frameGeometry().size() - m_view->geometry().size();
    // A multiple of 8 avoids cropping. Rounding down loses at most 7 of the added 64, so the
    // picture is at least 57 pixels wider than the screen area.
    const int wide = (avail.width() + 64) / 8 * 8;
    QImage picture(wide, 64, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString file = m_dir.filePath(QStringLiteral("wide.bmp"));
    QVERIFY(picture.save(file));

    m_view->LoadImage(file);
    // Lets pending layout events run, so that scroll bars and viewport have their final geometry
    // before they are measured.
    QCoreApplication::processEvents();

    // The window takes the screen's width, and enough height for the picture to show whole
    // above the horizontal scroll bar.
    QCOMPARE(m_view->width(), avail.width() - decoration.width());
    QVERIFY(m_view->horizontalScrollBar()->isVisible());
    QVERIFY(!m_view->verticalScrollBar()->isVisible());
    // The viewport excludes the scroll bar. If the window were just 64 high, the horizontal bar
    // would cover part of the picture and bring up a vertical bar as well.
    QCOMPARE(m_view->viewport()->height(), 64);
    QCOMPARE(m_view->frameGeometry().left(), avail.left());
}

void TestView::loadImageFailureChangesNothing()
{
    makePicture(*m_vq, 2, 1);
    m_view->pbxImage->resize(16, 8);
    m_view->SetViewMode(vmEnhance);
    // A size that does not follow from the picture, so a load that resized the window before
    // failing would be noticed.
    m_view->resize(100, 90);

    const QString missing = m_dir.filePath(QStringLiteral("missing.png"));
    // LoadImage has to finish reading the picture before it touches settings, paint box, window or
    // mode. The checks below go through each of these.
    QVERIFY_THROWS_EXCEPTION(PictureError, m_view->LoadImage(missing));
    QCOMPARE(m_vq->VQSettings.TilesAcross, 2);
    QCOMPARE(m_vq->VQSettings.ImageTiles.size(), size_t(2));
    QCOMPARE(m_view->pbxImage->size(), QSize(16, 8));
    QCOMPARE(m_view->size(), QSize(100, 90));
    QCOMPARE(int(m_view->ViewMode()), int(vmEnhance));
}

void TestView::closeMinimizes()
{
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Brickweave Image View"));
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // close() returns false when the window refuses the close event. The view then has to be
    // minimized and not hidden, so that it can still be brought back.
    QVERIFY(!m_view->close());
    QVERIFY(m_view->isMinimized());
    QVERIFY(!m_view->isHidden());
}

void TestView::hugePictureWithoutMemory()
{
    // A made-up state of 1024 x 1024 cells (the cells themselves stay empty): the picture at
    // 32 bits a pixel needs 256 MiB.
    m_vq->VQSettings.TilesAcross = 1024;
    m_vq->VQSettings.TilesDown = 1024;
    m_view->pbxImage->resize(8192, 8192);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    {
        // The limit lasts for this block and is lifted when the object goes out of scope, so the
        // checks after the block have memory again.
        const AddressSpaceLimit limit(PaintingHeadroomBytes);
        if (!limit.active())
            QSKIP("the address-space limit cannot be lowered here");
        // Confirms that the limit really bites. Without this the test could pass on a machine
        // where the allocation succeeds and the failure path is not run.
        QVERIFY2(QImage(8192, 8192, QImage::Format_RGB32).isNull(),
                 "the lowered limit still lets the picture's image be allocated");
        m_view->SetViewMode(vmImage);
        // Requests a repaint and lets it run while memory is still short. The failed allocation
        // must not end in a crash or in an exception leaving the paint event.
        m_view->pbxImage->update();
        QCoreApplication::processEvents();
    }
    QCOMPARE(int(m_view->ViewMode()), int(vmImage));

    // With the memory back, the next repaint draws the picture.
    m_vq->VQSettings.TilesAcross = 1;
    m_vq->VQSettings.TilesDown = 1;
    m_vq->VQSettings.ImageTiles.assign(1, TVQTile{});
    m_vq->VQSettings.ImageTiles[0][0] = TVQPixel{200, 100, 50, 1};
    // The paint box is still 8192 x 8192, so only a corner is grabbed; a full grab would itself
    // need the 256 MiB.
    QCOMPARE(QColor(m_view->pbxImage->grab(QRect(0, 0, 8, 8)).toImage().pixel(0, 0)),
             QColor(200, 100, 50));
}

void TestView::zoomKeys_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QKeySequence>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("zoom");

    // Keys move the zoom by whole steps between 1 and 8, and further presses at either end do
    // nothing: from 6, five presses give 7, 8 and then stay at 8.
    const QKeySequence in(Qt::CTRL | Qt::Key_Equal);
    const QKeySequence out(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("Ctrl+= steps in") << 1 << in << 2 << 3;
    QTest::newRow("Ctrl++ steps in") << 4 << QKeySequence(Qt::CTRL | Qt::Key_Plus) << 1 << 5;
    QTest::newRow("platform zoom in") << 2 << QKeySequence(QKeySequence::ZoomIn) << 1 << 3;
    QTest::newRow("Ctrl+= stops at 8") << 6 << in << 5 << 8;
    QTest::newRow("Ctrl+- steps out") << 5 << out << 2 << 3;
    QTest::newRow("Ctrl+- stops at 1") << 2 << out << 3 << 1;
    QTest::newRow("Ctrl+0 back to 1x") << 7 << QKeySequence(Qt::CTRL | Qt::Key_0) << 1 << 1;
}

void TestView::zoomKeys()
{
    QFETCH(int, start);
    QFETCH(QKeySequence, key);
    QFETCH(int, presses);
    QFETCH(int, zoom);
    enhancing();
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    m_view->setZoom(start);
    QCOMPARE(m_view->zoom(), start);

    for (int i = 0; i < presses; ++i)
        QTest::keySequence(m_view.get(), key);
    QCOMPARE(m_view->zoom(), zoom);
    // The paint box follows the zoom, for example 24 x 16 at 3x becomes 72 x 48.
    QCOMPARE(m_view->pbxImage->size(), QSize(24, 16) * zoom);
}

void TestView::zoomWheel_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<int>>("angles");
    QTest::addColumn<int>("zoom");

    QTest::newRow("a notch forward zooms in") << 1 << QList<int>{120} << 2;
    QTest::newRow("a notch back zooms out") << 3 << QList<int>{-120} << 2;
    QTest::newRow("two notches at once") << 2 << QList<int>{240} << 4;
    // Fine-grained wheels send parts of a notch. The view adds them up and zooms once 120 is
    // reached, so 4 * 30 gives one step and 3 * 30 gives none.
    QTest::newRow("four quarter notches are one") << 1 << QList<int>{30, 30, 30, 30} << 2;
    QTest::newRow("three quarter notches are none") << 1 << QList<int>{30, 30, 30} << 1;
    // The sum runs 90, 0, 90 and does not reach a full notch, so the zoom stays at 4.
    QTest::newRow("fractions that cancel") << 4 << QList<int>{90, -90, 90} << 4;
    QTest::newRow("stops at 8") << 7 << QList<int>{360} << 8;
    QTest::newRow("stops at 1") << 2 << QList<int>{-120, -120, -120} << 1;
    // Turning on at the limit is not saved up. If the two notches past 8 were remembered, the
    // notch back would merely use one of them up and the zoom would stay at 8.
    QTest::newRow("back at once after the stop") << 8 << QList<int>{120, 120, -120} << 7;
}

void TestView::zoomWheel()
{
    QFETCH(int, start);
    QFETCH(QList<int>, angles);
    QFETCH(int, zoom);
    enhancing();
    m_view->setZoom(start);

    for (int angle : angles)
        turnWheel(*m_view, QPoint(5, 5), angle, Qt::ControlModifier);
    QCOMPARE(m_view->zoom(), zoom);
    // Zooming is not painting.
    QCOMPARE(m_vq->VQSettings.TileWeights, std::vector<uint8_t>(6, 0));
}

void TestView::zoomDrawsBlocks()
{
    makePatternPicture(*m_vq, 2, 1);
    m_view->pbxImage->resize(16, 8);
    m_view->SetViewMode(vmImage);
    m_view->setZoom(3);
    QCOMPARE(m_view->pbxImage->size(), QSize(48, 24));

    // The whole box, and regions that start and end inside blocks, so that a region drawn without
    // rounding outward to whole picture pixels would leave a strip of background.
    for (const QRect &region : {QRect(0, 0, 48, 24), QRect(7, 5, 10, 11), QRect(31, 1, 17, 22)}) {
        const QImage shown = m_view->pbxImage->grab(region).toImage();
        QCOMPARE(shown.size(), region.size());
        for (int y = 0; y < region.height(); ++y) {
            for (int x = 0; x < region.width(); ++x) {
                // The grabbed image starts at the region's corner, so its coordinates are shifted
                // back to the paint box. Dividing by 3 then gives the picture pixel: the second
                // region starts at box pixel (7, 5), inside the block of picture pixel (2, 1),
                // which begins at (6, 3).
                const int boxX = region.x() + x;
                const int boxY = region.y() + y;
                if (QColor(shown.pixel(x, y)) != patternColour(boxX / 3, boxY / 3))
                    QFAIL(qPrintable(QStringLiteral("box pixel (%1, %2) is %3, not the colour of "
                                                    "picture pixel (%4, %5)")
                                         .arg(boxX)
                                         .arg(boxY)
                                         .arg(QColor(shown.pixel(x, y)).name())
                                         .arg(boxX / 3)
                                         .arg(boxY / 3)));
            }
        }
    }
}

void TestView::mouseAtZoom_data()
{
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QPoint>("pos");
    // The picture pixel that pos shows; outside the 24 x 16 picture for none.
    QTest::addColumn<QPoint>("pixel");

    // (QTest takes the point (0, 0) for the widget's centre.)
    QTest::newRow("2x top left") << 2 << QPoint(1, 1) << QPoint(0, 0);
    QTest::newRow("2x last of cell 0") << 2 << QPoint(15, 15) << QPoint(7, 7);
    QTest::newRow("2x first of cell 1") << 2 << QPoint(16, 1) << QPoint(8, 0);
    QTest::newRow("2x inside cell 4") << 2 << QPoint(19, 29) << QPoint(9, 14);
    QTest::newRow("2x bottom right") << 2 << QPoint(47, 31) << QPoint(23, 15);
    // Points left of or above the picture need a check before the division or one that rounds
    // down. Plain integer division turns -1 / 2 into 0 and would treat the point as the first
    // column.
    QTest::newRow("2x just left") << 2 << QPoint(-1, 20) << QPoint(-1, 10);
    QTest::newRow("2x just above") << 2 << QPoint(20, -1) << QPoint(10, -1);
    QTest::newRow("2x just right") << 2 << QPoint(48, 3) << QPoint(24, 1);
    QTest::newRow("8x last of cell 0") << 8 << QPoint(63, 63) << QPoint(7, 7);
    QTest::newRow("8x first of cell 4") << 8 << QPoint(64, 64) << QPoint(8, 8);
    // 150 / 8 = 18 and 100 / 8 = 12 give the picture pixel, and that lies in column 2 of row 1,
    // which is cell 1 * 3 + 2 = 5.
    QTest::newRow("8x inside cell 5") << 8 << QPoint(150, 100) << QPoint(18, 12);
    QTest::newRow("8x bottom right") << 8 << QPoint(191, 127) << QPoint(23, 15);
    QTest::newRow("8x just left") << 8 << QPoint(-1, 70) << QPoint(-1, 8);
    QTest::newRow("8x just below") << 8 << QPoint(5, 128) << QPoint(0, 16);
}

void TestView::mouseAtZoom()
{
    QFETCH(int, zoom);
    QFETCH(QPoint, pos);
    QFETCH(QPoint, pixel);
    enhancing();
    // Replaces the black picture with one of the same 3 x 2 cells, so the paint box size from
    // enhancing() still fits. Distinct neighbours make a pick that is off by one pixel visible.
    makePatternPicture(*m_vq, 3, 2);
    m_view->setZoom(zoom);
    const bool inside = QRect(0, 0, 24, 16).contains(pixel);

    QTest::mousePress(m_view->pbxImage, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(m_view->pbxImage, Qt::LeftButton, {}, pos);
    std::vector<uint8_t> levels(6, 0);
    // One left press raises the hit cell from 0 to 1. A point outside leaves all six levels at 0.
    if (inside)
        levels[size_t((pixel.y() / 8) * 3 + pixel.x() / 8)] = 1;
    QCOMPARE(m_vq->VQSettings.TileWeights, levels);

    // The tools are swapped so that the same point now tests picking. The mode is still vmEnhance,
    // yet the picture's own colour is expected and not the tinted one on the screen.
    m_btnEnhance->setChecked(false);
    m_btnColor->setChecked(true);
    QSignalSpy picked(m_view.get(), &TfrmView::colorPicked);
    QTest::mouseClick(m_view->pbxImage, Qt::LeftButton, {}, pos);
    QCOMPARE(picked.count(), inside ? 1 : 0);
    if (inside) {
        const QColor c = patternColour(pixel.x(), pixel.y());
        QCOMPARE(picked.at(0).at(0).value<uint32_t>(),
                 uint32_t(c.red() + 256 * c.green() + 65536 * c.blue()));
    }
}

void TestView::zoomCaption()
{
    m_view->setCaption(QStringLiteral("BKW Image Viewer - p.png"));
    QCOMPARE(m_view->windowTitle(), QStringLiteral("BKW Image Viewer - p.png"));
    m_view->setZoom(3);
    // The zoom suffix is added to the caption last set and not to the shown title. Otherwise a
    // zoom change would stack suffixes, and returning to 1x could not restore the plain text.
    QCOMPARE(m_view->windowTitle(), QStringLiteral("BKW Image Viewer - p.png (3x)"));
    m_view->setCaption(QStringLiteral("BKW Image Viewer - q.png"));
    QCOMPARE(m_view->windowTitle(), QStringLiteral("BKW Image Viewer - q.png (3x)"));
    m_view->setZoom(1);
    QCOMPARE(m_view->windowTitle(), QStringLiteral("BKW Image Viewer - q.png"));
}

void TestView::zoomSizesWindow()
{
    activeWithFifthOfScreen();
    const QRect avail = m_view->screen()->availableGeometry();
    const QSize picture = m_view->pbxImage->size();
    const QSize atOne = m_view->size();
    // Taken before zooming, to check that growing alone does not move the window.
    const QPoint corner = m_view->frameGeometry().topLeft();
    QCOMPARE(atOne, picture);

    // Room on the screen: the window shows the zoomed picture whole and keeps its corner.
    QTest::keyClick(m_view.get(), Qt::Key_Equal, Qt::ControlModifier);
    QCOMPARE(m_view->zoom(), 2);
    QCOMPARE(m_view->pbxImage->size(), picture * 2);
    QCOMPARE(m_view->size(), picture * 2);
    QCOMPARE(m_view->frameGeometry().topLeft(), corner);

    // From its centred place the window would cross the screen's right and bottom edges: it
    // moves back just inside.
    m_view->setZoom(4);
    QCOMPARE(m_view->size(), picture * 4);
    QCOMPARE(m_view->frameGeometry().right(), avail.right());
    QCOMPARE(m_view->frameGeometry().bottom(), avail.bottom());

    // Larger than the screen: the window takes the available area and scrolls.
    m_view->setZoom(8);
    // Scroll bar visibility follows from layout, which has to run before it is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_view->frameGeometry(), avail);
    QVERIFY(m_view->horizontalScrollBar()->isVisible());
    QVERIFY(m_view->verticalScrollBar()->isVisible());

    QTest::keyClick(m_view.get(), Qt::Key_0, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QCOMPARE(m_view->zoom(), 1);
    QCOMPARE(m_view->pbxImage->size(), picture);
    // The size returns to that of 1x. The position is not compared, since the window was moved on
    // the way.
    QCOMPARE(m_view->size(), atOne);
    QVERIFY(!m_view->horizontalScrollBar()->isVisible());
    QVERIFY(!m_view->verticalScrollBar()->isVisible());
}

void TestView::zoomKeepsPointInPlace_data()
{
    QTest::addColumn<bool>("wheel");
    QTest::addColumn<int>("step");

    QTest::newRow("Ctrl + wheel forward") << true << 1;
    QTest::newRow("Ctrl + wheel back") << true << -1;
    QTest::newRow("Ctrl+=") << false << 1;
    QTest::newRow("Ctrl+-") << false << -1;
}

void TestView::zoomKeepsPointInPlace()
{
    QFETCH(bool, wheel);
    QFETCH(int, step);
    activeWithFifthOfScreen();
    // At 6x to 8x the picture is larger than the screen; start from the middle of it at 7x.
    m_view->setZoom(7);
    QCoreApplication::processEvents();
    QScrollBar *hbar = m_view->horizontalScrollBar();
    QScrollBar *vbar = m_view->verticalScrollBar();
    // The middle leaves room to scroll in both directions. Near an end the scroll bar would hit
    // its limit and the point could not be held in place.
    hbar->setValue(hbar->maximum() / 2);
    vbar->setValue(vbar->maximum() / 2);

    // The wheel zooms around the mouse, a key around the viewport's centre.
    QWidget *viewport = m_view->viewport();
    // The wheel point lies away from the centre on purpose; at the centre, zooming around the
    // mouse and around the viewport's centre could not be told apart.
    const QPoint global = viewport->mapToGlobal(
        wheel ? QPoint(viewport->width() / 3, viewport->height() / 4) : viewport->rect().center());
    // Dividing the paint-box position by the zoom gives picture coordinates with fractions, which
    // can be compared across zoom levels.
    const QPointF before = QPointF(m_view->pbxImage->mapFromGlobal(global)) / 7;
    if (wheel)
        turnWheel(*m_view, m_view->pbxImage->mapFromGlobal(global), 120 * step,
                  Qt::ControlModifier);
    else
        QTest::keyClick(m_view.get(), step > 0 ? Qt::Key_Equal : Qt::Key_Minus,
                        Qt::ControlModifier);
    QCoreApplication::processEvents();
    const int zoom = 7 + step;
    QCOMPARE(m_view->zoom(), zoom);

    // The same picture point, to within a screen pixel, lies under the anchor.
    const QPointF after = QPointF(m_view->pbxImage->mapFromGlobal(global)) / zoom;
    // Scroll bars hold whole pixels, so the point may be off by one screen pixel, which is 1 /
    // zoom of a picture pixel: 0.125 at 8x.
    QVERIFY2(std::abs(after.x() - before.x()) <= 1.0 / zoom &&
                 std::abs(after.y() - before.y()) <= 1.0 / zoom,
             qPrintable(QStringLiteral("picture point (%1, %2) became (%3, %4)")
                            .arg(before.x())
                            .arg(before.y())
                            .arg(after.x())
                            .arg(after.y())));
}

void TestView::wheelScrollsWithoutCtrl()
{
    activeWithFifthOfScreen();
    m_view->setZoom(7);
    QCoreApplication::processEvents();
    QScrollBar *vbar = m_view->verticalScrollBar();
    // Starts at the top, so that a notch back has room to scroll down and the value has to rise.
    vbar->setValue(0);
    turnWheel(*m_view, QPoint(50, 50), -120, Qt::NoModifier);
    QCOMPARE(m_view->zoom(), 7);
    QVERIFY(vbar->value() > 0);

    // Over a scroll bar, too, the wheel zooms with Ctrl held.
    const QPoint onBar = vbar->rect().center();
    // This event goes straight to the bar and not through the viewport. A scroll bar would
    // normally scroll on it, so the view has to take it over when Ctrl is held.
    QWheelEvent wheel(onBar, vbar->mapToGlobal(onBar), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vbar, &wheel);
    QCOMPARE(m_view->zoom(), 6);
}

void TestView::loadImageKeepsZoom()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The zoom is set before there is a picture, and loading has to apply it to the new one: 40 x
    // 16 at 3x is 120 x 48 for the paint box and the window.
    m_view->setZoom(3);
    const QString file = writePicture(m_dir, QStringLiteral("small.png"), 40, 16);
    QVERIFY(!file.isEmpty());
    m_view->LoadImage(file);

    QCOMPARE(m_view->zoom(), 3);
    QCOMPARE(m_view->pbxImage->size(), QSize(120, 48));
    QCOMPARE(m_view->size(), QSize(120, 48));
    const QRect avail = m_view->screen()->availableGeometry();
    const QRect frame = m_view->frameGeometry();
    // Centring has to use the zoomed window size, so the resize comes before the move.
    QCOMPARE(frame.left() - avail.left(), (avail.width() - frame.width()) / 2);
    QCOMPARE(frame.top() - avail.top(), (avail.height() - frame.height()) / 2);
}

// The status line follows the pointer over the picture: cell, level and colour, a legend of
// the level tints while enhancing, out of the pointer's way, and gone when it leaves.
void TestView::statusLine()
{
    makePicture(*m_vq, 2, 2);
    m_view->pbxImage->resize(16, 16);
    // The view is made taller than the picture, so the pointer over the paint box is in the upper
    // half and there is free space below for the line.
    m_view->resize(16, 60);
    m_view->SetViewMode(vmImage);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QVERIFY(m_view->statusText().isEmpty());
    m_vq->VQSettings.ImageTiles[3][6 * 8 + 3] = TVQPixel{8, 132, 255, 1};
    m_vq->VQSettings.TileWeights[3] = 5;

    QTest::mouseMove(m_view->pbxImage, QPoint(11, 14));
    // Waits while events are processed, because the text may not be there right after the move.
    QVERIFY(QTest::qWaitFor([this] { return !m_view->statusText().isEmpty(); }));
    // The colour is the pixel's in hexadecimal, red first: 8 is 08, 132 is 84, 255 is FF. The
    // level is shown in vmImage too, where the drawing does not reveal it.
    QCOMPARE(m_view->statusText(), QStringLiteral("Cell 1,1  Level 5  Color #0884FF"));
    QVERIFY(!m_view->statusShowsLegend());
    const QWidget *strip = m_view->statusLine();
    // The pointer is in the upper half of the viewport: the line sits at the bottom, clear of it.
    QVERIFY(strip->geometry().top() > m_view->pbxImage->mapTo(m_view.get(), QPoint(11, 14)).y());

    m_btnEnhance->setChecked(true);
    m_view->SetViewMode(vmEnhance);
    QTest::mouseMove(m_view->pbxImage, QPoint(2, 3));
    // The text from the previous point is still there at first, so waiting for non-empty text
    // would end too early. The colour part is left out of the comparison.
    QVERIFY(QTest::qWaitFor(
        [this] { return m_view->statusText().startsWith(QStringLiteral("Cell 0,0  Level 0")); }));
    QVERIFY(m_view->statusShowsLegend());

    // The event is sent by hand, so the test does not depend on the real pointer leaving the
    // widget.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_view->pbxImage, &leave);
    QVERIFY(m_view->statusText().isEmpty());
}

// Writes the view in its modes to $BKW_SCREENSHOT_DIR/view_*.png, for looking at.
void TestView::screenshot()
{
    const QString dir = qEnvironmentVariable("BKW_SCREENSHOT_DIR");
    // Without the variable the test counts as skipped, so normal runs write no files.
    if (dir.isEmpty())
        QSKIP("BKW_SCREENSHOT_DIR not set");
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->LoadImage(QStringLiteral(BKW_VECTORS_DIR "/photo_120x80.bmp"));
    QCoreApplication::processEvents();
    QVERIFY(m_view->grab().save(dir + QStringLiteral("/view_image.png")));
    // Levels 0 to 7 repeat over the cells; the loaded picture has more than eight, so the enhance
    // image shows each tint.
    for (size_t t = 0; t < m_vq->VQSettings.TileWeights.size(); ++t)
        m_vq->VQSettings.TileWeights[t] = uint8_t(t % 8);
    m_view->SetViewMode(vmEnhance);
    QVERIFY(m_view->grab().save(dir + QStringLiteral("/view_enhance.png")));
    m_view->SetViewMode(vmImage);
    m_view->setZoom(4);
    QCoreApplication::processEvents();
    QVERIFY(m_view->grab().save(dir + QStringLiteral("/view_zoom4.png")));
}

// Supplies a main() that creates the application object and runs the slots of TestView. The moc
// output is included after it because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_MAIN(TestView)
#include "tst_view.moc"
