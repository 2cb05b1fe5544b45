// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/progress.h"

#include "engine/job.h"
#include "forms/filedialog.h"
#include "forms/gbaexportdialog.h"
#include "forms/placement.h"
#include "output/gbaexport.h"
#include "output/outputs.h"
#include "output/savefile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>

namespace {

// Shows a job's progress in a window and afterwards saves what the job made. While JobDone is
// false, the Cancel button, Escape and the close button all lead to ConfirmStop(), which sets
// StopRequested and perhaps hides the window; once it is true they close the window, after a
// question if outputs are unsaved. The save commands ask for a name, ask before replacing files,
// write, and then record the success in SavedMask, which confirmDone() reads. The palette strip
// and its hints read the palette straight from m_vq.
constexpr int ClientWidth = 256;
constexpr int ClientHeight = 237;
constexpr int PaletteColumns = 256;
constexpr int TilesHeight = 128;
constexpr int PaletteStripHeight = 16;
constexpr int PaletteGridHeight = 64; // 16 palettes of 4 pixels a row

const QString StopQuestion = QStringLiteral("Construct map with current tileset?");
const QString ConfirmCaption = QStringLiteral("Confirm");
const QString BitmapFilter = QStringLiteral("Bitmaps (*.bmp);;All Files (*)");

// What is still unsaved, by the mask of what was saved (values 0..6).
const char *const UnsavedOutputs[7] = {
    "anything", "a map or palette", "a tileset or palette", "a palette", "a tileset or map",
    "a map",    "a tileset",
};

// The wait cursor for the lifetime of a scope, also when the scope is left by an exception.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Override cursors stack, so each one set needs exactly one restore; a copy would restore
    // twice.
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

QFrame *bevel(QWidget *parent, QFrame::Shape shape)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(3);
    return line;
}

QString errorCaption()
{
    const QString name = QApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Brickweave") : name;
}

} // namespace

QString doneStatusText(const JobResult &result)
{
    return QString::fromStdString(jobrules::doneStatusText(result));
}

// Turns a pass report into a bar value in two phases: filling the tileset takes the first fifth,
// settling the map the rest. Both are estimates, so the highest value so far is kept and the bar
// stands still rather than going back.
int PassProgress::update(const TilePassReport &report)
{
    constexpr double FillShare = 0.2;
    double fraction = 0;
    if (report.reallocated > 0 || report.score == 0) {
        // Filling is measured in doublings of the tile count. With lastTile 15 and 256 tiles that
        // is log2(16) / log2(256) = 4 / 8, so the fraction is 0.2 * 0.5 = 0.1.
        const double doublings = std::log2(double(report.lastTile) + 1);
        // At least 2 tiles are assumed, because log2(1) is 0 and would be the divisor below.
        const double needed = std::log2(double(std::max<uint32_t>(m_numTiles, 2)));
        fraction = FillShare * std::min(1.0, doublings / needed);
    } else {
        // Zero stands for not settling yet. The first settling pass is kept and counts as 1
        // itself, so done starts at 1 and the division below has no zero divisor.
        if (m_settlingFrom == 0)
            m_settlingFrom = report.pass;
        const double done = double(report.pass - m_settlingFrom + 1);
        // The score climbs by totalWeight / mapChanges a pass and ends the passes at 5000;
        // the rate only grows, so this overestimates, less and less as the passes go on.
        const double step =
            report.mapChanges == 0 ? 5000.0 : double(m_totalWeight) / double(report.mapChanges);
        // With a total weight of 10000 and 100 map changes a step is 100, so a score of 3000
        // leaves 20 passes; in the fifth settling pass the fraction is 0.2 + 0.8 * 5 / 25 = 0.36.
        // A score of 5000 or more leaves none and fills the bar. The step is held at 1 or more so
        // that many map changes cannot blow up the estimate.
        const double toCome = std::max(0.0, 5000.0 - double(report.score)) / std::max(step, 1.0);
        fraction = FillShare + (1 - FillShare) * done / (done + toCome);
    }
    m_value = std::max(m_value, int(std::lround(fraction * Maximum)));
    return m_value;
}

// The palette strip: 256 one-pixel columns; it reports the pointer for the entry hints.
class PalettePaintBox : public QWidget
{
public:
    explicit PalettePaintBox(TfrmProgress *form, QWidget *parent) : QWidget(parent), m_form(form)
    {
        // Without tracking, move events come only while a mouse button is held; the hints need
        // them from a hovering pointer.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_form->paintPalette(painter);
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QPoint pos = event->position().toPoint();
        m_form->pbxPaletteMouseMove(pos.x(), pos.y());
    }

private:
    TfrmProgress *m_form;
};

// With CustomizeWindowHint the title bar gets only what is listed. The maximize button is left
// out, which suits the fixed size set below.
TfrmProgress::TfrmProgress(VectorQuant &vq, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_vq(vq)
{
    setWindowTitle(QStringLiteral("BKW Progress"));
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);

    mnuSave = menuBar()->addMenu(QStringLiteral("&Save"));
    mnuSave->setObjectName(QStringLiteral("mnuSave"));
    itmSaveAll = mnuSave->addAction(QStringLiteral("Save &All..."));
    itmSaveAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuSave->addSeparator();
    itmTileset = mnuSave->addAction(QStringLiteral("&Tileset (RAW)..."));
    itmMap = mnuSave->addAction(QStringLiteral("&Map (RAW)..."));
    itmPalette = mnuSave->addAction(QStringLiteral("&Palette (RAW)..."));
    mnuSave->addSeparator();
    itmImage = mnuSave->addAction(QStringLiteral("&Image..."));
    itmTilesetBitmap = mnuSave->addAction(QStringLiteral("Tileset &Bitmap..."));
    mnuSave->addSeparator();
    itmGbaExport = mnuSave->addAction(QStringLiteral("Export for &GBA..."));
    itmTileset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    itmMap->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    itmPalette->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    itmImage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    itmTilesetBitmap->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    connect(itmSaveAll, &QAction::triggered, this, &TfrmProgress::itmSaveAllClick);
    connect(itmTileset, &QAction::triggered, this, &TfrmProgress::itmTilesetClick);
    connect(itmMap, &QAction::triggered, this, &TfrmProgress::itmMapClick);
    connect(itmPalette, &QAction::triggered, this, &TfrmProgress::itmPaletteClick);
    connect(itmImage, &QAction::triggered, this, &TfrmProgress::itmImageClick);
    connect(itmTilesetBitmap, &QAction::triggered, this, &TfrmProgress::itmTilesetBitmapClick);
    connect(itmGbaExport, &QAction::triggered, this, &TfrmProgress::itmGbaExportClick);

    auto *client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    lblStatus = new StatusLabel(client);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setText(QStringLiteral("lblStatus"));

    ProgressBar1 = new QProgressBar(client);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedHeight(14);

    fraTiles1 = new TfraTiles(vq, client);
    fraTiles1->setObjectName(QStringLiteral("fraTiles1"));
    fraTiles1->setFixedSize(ClientWidth, TilesHeight);

    pbxPalette = new PalettePaintBox(this, client);
    pbxPalette->setObjectName(QStringLiteral("pbxPalette"));
    pbxPalette->setFixedSize(PaletteColumns, PaletteStripHeight);

    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(lblStatus);
    layout->addWidget(ProgressBar1);
    layout->addStretch(1);
    layout->addWidget(bevel(client, QFrame::HLine));
    layout->addWidget(fraTiles1);
    layout->addWidget(bevel(client, QFrame::HLine));
    layout->addWidget(pbxPalette);

    // The button keeps its place whatever the label and the bar above it do.
    btnCancel = new QPushButton(QStringLiteral("Cancel"), client);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Placed by hand outside the layout, and centred: 87 pixels to the left and 86 to the right of
    // an 83 pixel button in a width of 256.
    btnCancel->setGeometry(87, 60, 83, 25);
    btnCancel->raise();
    connect(btnCancel, &QPushButton::clicked, this, &TfrmProgress::btnCancelClick);

    // The tileset preview's zoom.
    const auto addZoomKeys = [this](const QList<QKeySequence> &keys, auto zoom) {
        auto *shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, this, zoom);
    };
    // On many keyboards Equal is the Plus key without Shift, so both zoom in.
    addZoomKeys({Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::Key_Plus},
                [this] { fraTiles1->setZoom(fraTiles1->zoom() + 1); });
    addZoomKeys({Qt::CTRL | Qt::Key_Minus}, [this] { fraTiles1->setZoom(fraTiles1->zoom() - 1); });
    addZoomKeys({Qt::CTRL | Qt::Key_0}, [this] { fraTiles1->setZoom(1); });

    // The client area has a fixed size, so the size hint is final here. This comes before the
    // centring below, which uses size().
    setFixedSize(sizeHint());
    if (const QScreen *scr = screen())
        move(centredIn(scr->availableGeometry(), size()).topLeft());

    // Both name questions are callables kept in members. The commands that call them take an empty
    // answer as cancelled.
    askSaveFileName = [this](const QString &title, const QString &filter, bool isBitmap,
                             const QString &proposed) {
        // A dialog of its own each time, offering the proposed name rather than the last one.
        // A bitmap name typed without an extension gets ".bmp" before the dialog asks whether
        // to replace a file, so that it asks about the file the save will write.
        const std::unique_ptr<QFileDialog> dialog(
            newFileDialog(this, title, QFileDialog::AcceptSave));
        return runSaveDialog(dialog.get(), filter, isBitmap ? QStringLiteral("bmp") : QString(),
                             proposed);
    };
    askExportFileName = [this](const QString &title, const QString &filter,
                               const QString &defaultSuffix) {
        // Kept, so that it remembers its last name.
        if (!m_exportDialog)
            m_exportDialog = newFileDialog(this, title, QFileDialog::AcceptSave);
        // The kept dialog was made with the title of the first export; a later one may be of
        // another form.
        m_exportDialog->setWindowTitle(title);
        // With no proposed name the dialog keeps its own last one, and at most its folder is
        // changed.
        return runSaveDialog(m_exportDialog, filter, defaultSuffix, QString());
    };

    // No palette entry has this index, so the first one pointed at always gets its hint shown.
    LastHintIndex = -1;
}

// Lays out and repaints at once rather than through posted events, so that the new text is on
// screen before control returns to the event loop.
void TfrmProgress::setStatusText(const QString &text)
{
    lblStatus->setText(text);
    if (QLayout *layout = centralWidget()->layout())
        layout->activate();
    lblStatus->repaint();
}

// Asks whether to stop and only notes the answer; nothing is ended here. Yes and No both set
// StopRequested, No hides the window as well, and Cancel changes nothing. Once the job is done
// there is nothing to stop and no question is asked.
void TfrmProgress::ConfirmStop()
{
    if (JobDone)
        return;
    QMessageBox box(QMessageBox::Question, ConfirmCaption, StopQuestion,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape and the box's close button both answer Cancel.
    box.setEscapeButton(QMessageBox::Cancel);
    // Yes and No come with their mnemonics; Cancel gets one too.
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("&Cancel"));
    QElapsedTimer open;
    open.start();
    const int answer = box.exec();
    // Adds up over repeated questions, whatever the answer, so a question cancelled also counts.
    m_questionMs += open.elapsed();
    if (answer == QMessageBox::Yes || answer == QMessageBox::No)
        StopRequested = true;
    if (answer == QMessageBox::No)
        hide(); // no close request: the job sees the hidden window and drops its result
}

void TfrmProgress::btnCancelClick()
{
    if (JobDone)
        close(); // the close asks about unsaved outputs
    else
        ConfirmStop();
}

// Returns true when the window may close: at once if tileset, map and palette are all saved,
// otherwise only if the user answers Yes.
bool TfrmProgress::confirmDone()
{
    if (SavedMask >= 7)
        return true;
    // The mask has 1 for the tileset, 2 for the map and 4 for the palette. A mask of 5, tileset
    // and palette saved, picks "a map". The clamp keeps a negative mask inside the table; 7 and
    // above have returned already.
    const int index = std::clamp(SavedMask, 0, 6);
    const QString text = QStringLiteral("You haven't saved ") +
                         QLatin1String(UnsavedOutputs[index]) +
                         QStringLiteral("! Are you sure you are done?");
    QMessageBox box(QMessageBox::Question, ConfirmCaption, text, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::Yes);
    // Escape gives the answer that keeps the outputs, though Enter gives the default Yes.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TfrmProgress::closeEvent(QCloseEvent *event)
{
    // While the job runs a close request is the stop question; once it is done, Done, the close
    // button and Alt+F4 alike ask before unsaved outputs are thrown away.
    if (!JobDone) {
        ConfirmStop();
        // Refused whatever the answer was. During a job the window goes away only through the
        // hide() in ConfirmStop(), and closed() is not emitted for that.
        event->ignore();
        return;
    }
    if (!confirmDone()) {
        event->ignore();
        return;
    }
    // Reached only when the outputs are saved or given up. Qt hides the window after this handler
    // returns, so receivers still find it visible.
    emit closed();
    event->accept();
}

// Escape is the close button: the stop question while the job runs, the question about unsaved
// outputs once it is done.
void TfrmProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // Goes through closeEvent(), which may still refuse, so Escape needs no checks of its own.
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmProgress::hideEvent(QHideEvent *event)
{
    // Hidden by the program (closed, or dropped by the stop question) rather than minimized by
    // the user: the next job shows the window restored.
    if (!event->spontaneous() && (windowState() & Qt::WindowMinimized))
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QMainWindow::hideEvent(event);
}

// Switches the palette area between the strip and the grid. A call with the mode already set
// returns early and causes no new layout.
void TfrmProgress::setPaletteGrid(bool grid)
{
    if (grid == m_paletteGrid)
        return;
    m_paletteGrid = grid;
    // The grid takes its height from the tileset preview above it; the window keeps its size.
    const int extra = grid ? PaletteGridHeight - PaletteStripHeight : 0;
    // For the grid extra is 64 - 16 = 48, so the preview shrinks from 128 to 80 and the palette
    // grows from 16 to 64. The sum is 144 in both modes, which keeps the rest of the layout in
    // place.
    fraTiles1->setFixedSize(ClientWidth, TilesHeight - extra);
    pbxPalette->setFixedSize(PaletteColumns, PaletteStripHeight + extra);
    fraTiles1->setPreviewHeight(m_vq.VQSettings.NumTiles);
    pbxPalette->update();
}

// The reverse of paintPalette(): gives the palette entry drawn at a position, or -1 if there is
// none. The two must use the same geometry, or a hint would name another colour than the one under
// the pointer.
int TfrmProgress::paletteIndexAt(int x, int y) const
{
    if (x < 0 || x >= PaletteColumns || y < 0 || y >= pbxPalette->height())
        return -1;
    if (m_paletteGrid) {
        const int rowHeight = pbxPalette->height() / 16;
        // At a height of 64 a row is 4 pixels high, so x = 40, y = 9 is column 2 of row 2, entry 2
        // * 16 + 2 = 34. The limit of 15 matters when the height is no multiple of 16 and a few
        // pixels remain below the last row.
        const int index = std::min(15, y / rowHeight) * SubPaletteSize + x / 16;
        return index < int(m_vq.VQSettings.NumColors) ? index : -1;
    }
    // LastColor is an index, so the count is one more. It is limited before the addition, which
    // keeps the count within the palette.
    const uint32_t used = std::min<uint32_t>(m_vq.LastColor, PaletteSize - 1) + 1;
    // Stretches the colours in use over the 256 columns: with 16 in use, column 100 shows entry
    // 100 * 16 / 256 = 6.
    return int(uint32_t(x) * used / 256);
}

void TfrmProgress::paintPalette(QPainter &painter)
{
    const int height = pbxPalette->height();
    if (m_paletteGrid) {
        // One row a palette, 16 entries across; the rows past the palettes in use stay empty.
        const int rowHeight = height / 16;
        painter.fillRect(pbxPalette->rect(), palette().color(QPalette::Window));
        // Rounded up, so that a palette only partly in use gets its row: 17 colours give (17 + 15)
        // / 16 = 2 rows.
        const uint32_t rows = std::min<uint32_t>(16, (m_vq.VQSettings.NumColors + 15) / 16);
        for (uint32_t row = 0; row < rows; ++row)
            for (int c = 0; c < SubPaletteSize; ++c) {
                const TVQPixel &entry = m_vq.VQSettings.Palette[row * SubPaletteSize + uint32_t(c)];
                painter.fillRect(QRect(c * 16, int(row) * rowHeight, 16, rowHeight),
                                 QColor(entry.R, entry.G, entry.B));
            }
        return;
    }
    const uint32_t used = std::min<uint32_t>(m_vq.LastColor, PaletteSize - 1) + 1;
    // The same scaling as in paletteIndexAt(). When the count does not divide 256 the bands differ
    // by a pixel: three colours take columns 0 to 85, 86 to 170 and 171 to 255.
    for (int i = 0; i < PaletteColumns; ++i) {
        const TVQPixel &entry = m_vq.VQSettings.Palette[uint32_t(i) * used / 256];
        painter.fillRect(QRect(i, 0, 1, height), QColor(entry.R, entry.G, entry.B));
    }
}

// Gives a text such as "5: (255,0,128)", the entry's number and its red, green and blue. The index
// must not be the -1 of paletteIndexAt(), which as a size_t would point far outside the palette.
QString TfrmProgress::hintText(int index) const
{
    const TVQPixel &entry = m_vq.VQSettings.Palette[size_t(index)];
    return QStringLiteral("%1: (%2,%3,%4)").arg(index).arg(entry.R).arg(entry.G).arg(entry.B);
}

void TfrmProgress::pbxPaletteMouseMove(int x, int y)
{
    // While the job runs each position counts as no entry, so hints appear only for the finished
    // palette.
    const int index = JobDone ? paletteIndexAt(x, y) : -1;
    if (index < 0) {
        pbxPalette->setToolTip(QString());
        if (QToolTip::isVisible())
            QToolTip::hideText();
        return;
    }
    const QString text = hintText(index);
    // Set on each move, also when the entry is the last one hinted. The block below shows nothing
    // in that case, but Qt can still bring up this text when the pointer rests.
    pbxPalette->setToolTip(text);
    if (index != LastHintIndex) {
        // Withdraw the showing hint and show the new one where the pointer is, so that the new
        // entry's text appears without leaving the strip.
        QToolTip::hideText();
        // Given the strip's rectangle, Qt hides the hint by itself once the pointer leaves it.
        QToolTip::showText(pbxPalette->mapToGlobal(QPoint(x, y)), text, pbxPalette,
                           pbxPalette->rect());
        LastHintIndex = index;
    }
}

// Runs either kind of name dialog and returns the chosen name, or an empty string if the user
// cancels. The folder of a proposed name goes before the folder of the last save; with neither the
// dialog stays where it is.
QString TfrmProgress::runSaveDialog(QFileDialog *dialog, const QString &filter,
                                    const QString &defaultSuffix, const QString &proposed)
{
    // An empty filter is passed over, so the dialog keeps the one it has.
    if (!filter.isEmpty())
        dialog->setNameFilter(filter);
    // Set even when empty. The export dialog is reused, and a binary export after a C one would
    // otherwise still get ".c" added to its prefix.
    dialog->setDefaultSuffix(defaultSuffix);
    if (!proposed.isEmpty()) {
        // The folder is set first and the bare name second, so that the name is selected within
        // that folder.
        dialog->setDirectory(QFileInfo(proposed).absolutePath());
        dialog->selectFile(QFileInfo(proposed).fileName());
    } else if (!m_lastSaveFolder.isEmpty()) {
        dialog->setDirectory(m_lastSaveFolder);
    }
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

// Proposes the picture's name with the suffix of the output, in the folder of the last save or
// else the picture's own. Without a folder the result is empty. Only the last extension is
// dropped: "level.v2.png" gives "level.v2" plus the suffix.
QString TfrmProgress::proposedFileName(OutputKind kind) const
{
    const QFileInfo picture(m_pictureFileName);
    const QString folder = !m_lastSaveFolder.isEmpty() ? m_lastSaveFolder
                           : !m_pictureFileName.isEmpty() ? picture.absolutePath()
                                                          : QString();
    if (folder.isEmpty())
        return QString();
    const QString base = m_pictureFileName.isEmpty() ? QStringLiteral("untitled")
                                                     : picture.completeBaseName();
    return QDir(folder).filePath(base + QString::fromLatin1(outputSuffix(kind)));
}

// Asks once about all the files that exist already and returns true if none does. The check uses
// the full names, the question shows them without their folders. No is the default, so a stray
// Enter replaces nothing.
bool TfrmProgress::confirmReplace(const QStringList &fileNames)
{
    QStringList existing;
    for (const QString &name : fileNames) {
        if (QFileInfo::exists(name))
            existing << QFileInfo(name).fileName();
    }
    if (existing.isEmpty())
        return true;
    const QString question =
        existing.size() == 1
            ? QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(existing[0])
            : QStringLiteral("%1 already exist.\nDo you want to replace them?")
                  .arg(existing.join(QStringLiteral(", ")));
    return QMessageBox::warning(this, errorCaption(), question, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

// The common path of the commands that save one output: ask for a name, find the name that will
// really be written, ask about replacing it if it differs, write, and record the save.
void TfrmProgress::saveCommand(OutputKind kind, const QString &title)
{
    const bool isBitmap = kind == OutputKind::Image || kind == OutputKind::TilesetBitmap;
    const QString fileName =
        askSaveFileName(title, isBitmap ? BitmapFilter : QString(), isBitmap, proposedFileName(kind));
    if (fileName.isEmpty())
        return;
    // The name asked about was not the name written (a bitmap name without an extension that
    // the dialog did not complete): ask again, about the file that would be replaced.
    const QString written =
        QFile::decodeName(savedFileName(kind, QFile::encodeName(fileName).toStdString()).c_str());
    if (written != fileName && !confirmReplace({written}))
        return;
    try {
        // Lives only in the try block, so the normal cursor is back before a handler opens its
        // message box.
        WaitCursor wait;
        saveOutput(m_vq, kind, QFile::encodeName(fileName).toStdString());
        // Comes after the write on purpose: if saveOutput() throws, the mask and the folder stay
        // as they were and the output still counts as unsaved.
        SavedMask = int32_t(updatedSavedMask(kind, uint32_t(SavedMask)));
        m_lastSaveFolder = QFileInfo(written).absolutePath();
    } catch (const SaveError &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.message()));
    } catch (const std::exception &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.what()));
    }
}

// Saves five outputs under one prefix, each name being the prefix plus the suffix of its kind. The
// whole list of names is built and asked about before the first file is written.
void TfrmProgress::itmSaveAllClick()
{
    QString prefix = proposedFileName(OutputKind::Tileset);
    // The proposed tileset name without its suffix is the prefix. If nothing was proposed, chop()
    // leaves the empty string empty.
    prefix.chop(int(std::strlen(outputSuffix(OutputKind::Tileset))));
    prefix = askSaveFileName(QStringLiteral("Save All (name prefix)"),
                             QStringLiteral("All Files (*)"), false, prefix);
    if (prefix.isEmpty())
        return;
    // files is filled in this order, and the callback below uses its index on this array; the two
    // must stay in step or the wrong output is marked as saved.
    const OutputKind kinds[] = {OutputKind::Tileset, OutputKind::Map, OutputKind::Palette,
                                OutputKind::Image, OutputKind::TilesetBitmap};
    QStringList names;
    std::vector<SideBySideSave> files;
    for (const OutputKind kind : kinds) {
        names << prefix + QString::fromLatin1(outputSuffix(kind));
        files.push_back(outputSave(m_vq, kind, QFile::encodeName(names.last()).toStdString()));
    }
    // The dialog could ask only about the bare prefix, not about the names made from it.
    if (!confirmReplace(names))
        return;
    try {
        WaitCursor wait;
        // Each file in place counts as saved, also when a later one fails.
        saveSideBySide(files, 0, {}, [&](size_t i) {
            SavedMask = int32_t(updatedSavedMask(kinds[i], uint32_t(SavedMask)));
        });
        // Reached only when all the files are written. After a failure the old folder stays,
        // although the mask may already have grown.
        m_lastSaveFolder = QFileInfo(names.first()).absolutePath();
    } catch (const SaveError &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.message()));
    } catch (const std::exception &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.what()));
    }
}

// This and the next four slots differ only in kind and title; saveCommand() derives the filter and
// the proposed name from the kind.
void TfrmProgress::itmTilesetClick()
{
    saveCommand(OutputKind::Tileset, QStringLiteral("Save Raw Tileset"));
}

void TfrmProgress::itmMapClick()
{
    saveCommand(OutputKind::Map, QStringLiteral("Save Raw Tile Map"));
}

void TfrmProgress::itmPaletteClick()
{
    saveCommand(OutputKind::Palette, QStringLiteral("Save Raw Palette"));
}

void TfrmProgress::itmImageClick()
{
    saveCommand(OutputKind::Image, QStringLiteral("Save Image"));
}

void TfrmProgress::itmTilesetBitmapClick()
{
    saveCommand(OutputKind::TilesetBitmap, QStringLiteral("Save Tileset Bitmap"));
}

// Asks for the options, then the name, then about files to be replaced. Cancelling at any of these
// steps returns before anything is written.
void TfrmProgress::itmGbaExportClick()
{
    GbaExportDialog options(m_vq.VQSettings.TileMode == TileMode256Affine, this);
    if (options.exec() != QDialog::Accepted)
        return;
    const GbaExportForm form = options.form();

    const QString allFiles = QStringLiteral("All Files (*)");
    QString fileName;
    switch (form) {
    case GbaExportForm::CSource:
        fileName =
            askExportFileName(QStringLiteral("Export C Source for GBA"),
                              QStringLiteral("C source (*.c);;") + allFiles, QStringLiteral("c"));
        break;
    case GbaExportForm::Assembler:
        fileName = askExportFileName(QStringLiteral("Export Assembler Source for GBA"),
                                     QStringLiteral("Assembler source (*.s *.S);;") + allFiles,
                                     QStringLiteral("s"));
        break;
    case GbaExportForm::Binary:
        // No default suffix here: the name is a prefix, and an extension added to it would end up
        // inside the names of the files.
        fileName = askExportFileName(QStringLiteral("Export Binary Files for GBA (name prefix)"),
                                     allFiles, QString());
        break;
    }
    if (fileName.isEmpty())
        return;

    // The dialog asked about the name it was given; the export's other files are asked about
    // here, together.
    QStringList others;
    for (const std::string &name :
         gbaExportFileNames(form, QFile::encodeName(fileName).toStdString()))
        others.append(QFile::decodeName(name.c_str()));
    // Takes out the chosen name, in case the export writes it, so that the user is not asked twice
    // about the same file.
    others.removeAll(fileName);
    if (!confirmReplace(others))
        return;

    try {
        // Declared outside the inner scope so that it outlives the wait cursor: the warning below
        // opens inside the try block and needs the normal cursor.
        GbaExportResult result;
        {
            WaitCursor wait;
            // The options dialog is closed but still in scope, so format() reads the accepted
            // settings from its widgets.
            result = exportForGba(m_vq, form, options.format(),
                                  QFile::encodeName(fileName).toStdString());
        }
        // Set outright rather than added to, since these three are all that confirmDone() asks
        // about. It is set before the warning, because the files are written by then.
        SavedMask = int32_t(SavedTileset | SavedMap | SavedPalette);
        m_lastSaveFolder = QFileInfo(fileName).absolutePath();
        if (!result.warning.empty()) {
            QMessageBox::warning(this, errorCaption(),
                                 QStringLiteral("The export is written, but %1.")
                                     .arg(QString::fromStdString(result.warning)));
        }
    } catch (const GbaLimitError &refusal) {
        // A refused export has thrown before the mask and the folder were set, so the outputs keep
        // their unsaved state.
        QMessageBox::critical(
            this, errorCaption(),
            QStringLiteral("Cannot export %1: %2.")
                .arg(QDir::toNativeSeparators(fileName),
                     QString::fromStdString(refusal.message(GbaAdvice::Windows))));
    } catch (const SaveError &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.message()));
    } catch (const std::exception &error) {
        QMessageBox::critical(this, errorCaption(), QString::fromLocal8Bit(error.what()));
    }
}
