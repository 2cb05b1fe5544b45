// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The progress window: the stop question, the warning about unsaved outputs and the close rules,
// the palette strip and its hints, the preview's height and drawing, the status label and the
// Save menu commands, Export for GBA among them.

#include "forms/progress.h"

#include "engine/job.h"
#include "forms/gbaexportdialog.h"
#include "output/gbaexport.h"
#include "output/outputs.h"
#include "platform/pictureloader.h"

#include "addresslimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

// Answers the next modal window from inside its own event loop: action runs once on the first
// modal widget that shows up. seen() tells whether one did.
class ModalAnswer
{
public:
    // Polling starts at once, so the object must be built before the call that opens the window:
    // that call blocks in the window's event loop, and only this timer can act there. It must also
    // stay alive until the call returns, as the handler uses its members.
    explicit ModalAnswer(std::function<void(QWidget *)> action) : m_action(std::move(action))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // Stopped and marked as seen before the action runs. The action may open an event
                // loop of its own, where a running timer would call it a second time for the same
                // window.
                m_timer.stop();
                m_seen = true;
                m_action(modal);
            }
        });
        m_timer.start();
    }
    // Stays false when no modal window came up, which is how tests prove that a command asked
    // nothing.
    bool seen() const { return m_seen; }

private:
    std::function<void(QWidget *)> m_action;
    QTimer m_timer;
    bool m_seen = false;
};

// Clicks a standard button of a message box and records its text.
std::function<void(QWidget *)> clickButton(QMessageBox::StandardButton button, QString *text)
{
    // The button is copied, but text is kept as a pointer, so the string must outlive the answer.
    // Null means the text is not wanted. The box must hold the button, as button() gives null for
    // one it lacks. A failed QVERIFY here leaves only this lambda, and the box then stays open.
    return [button, text](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        if (text)
            *text = box->text();
        box->button(button)->click();
    };
}

// A finished job on a small picture of varied colours.
void runJob(VectorQuant &vq)
{
    // 32 x 16 pixels are 4 x 2 = 8 cells of 8 x 8, twice as many as the 4 tiles asked for below,
    // so the job has to share tiles between cells.
    Raster15 raster(32, 16);
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x)
            raster.row(y)[x] = uint16_t(((x * 3) << 10) | ((y * 2) << 5) | ((x ^ y) & 31));
    // The cells must be loaded before the job runs on them.
    vq.LoadTiles(raster);
    JobSettings settings;
    settings.numTiles = 4;
    settings.numColors = 8;
    JobObserver observer;
    // Compared as int so that a failure prints the values. A failure returns from this helper
    // only: the calling test is marked as failed but goes on.
    QCOMPARE(int(RunConversionJob(vq, settings, observer).outcome), int(JobOutcome::Done));
}

// Answers every modal window that shows while it lives (ModalAnswer answers only the first),
// for commands that open one after another.
class EveryModal
{
public:
    // The timer runs on for the object's whole life, also inside event loops that the action or
    // the answered window starts. The action must therefore get rid of the window it is given, or
    // it is called for it again 5 ms later, and it must tell the kinds of window apart itself.
    explicit EveryModal(std::function<void(QWidget *)> action) : m_action(std::move(action))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            // A window that is modal but not on screen is passed over and looked at again on the
            // next timeout.
            if (modal && modal->isVisible())
                m_action(modal);
        });
        m_timer.start();
    }

private:
    std::function<void(QWidget *)> m_action;
    QTimer m_timer;
};

// Sets the Export for GBA dialog to these choices and presses OK, or Cancel when accept is
// false; the dialog's defaults are recorded in *defaults when given.
// palette: the palette compressed too; its box is enabled only with a compression.
std::function<void(QWidget *)> chooseExport(int form, int layout, int compression, int offset,
                                            bool accept = true, QString *defaults = nullptr,
                                            bool palette = false)
{
    // Captures everything by value, since the arguments are gone when the dialog shows; the string
    // behind defaults must still exist then. The numbers are positions in the dialog's boxes: form
    // 0 C, 1 assembler, 2 binary; layout 0 screenblocks, 1 flat; compression 0 none, 1 LZ77, 2
    // RLE, 3 Huffman.
    return [=](QWidget *modal) {
        auto *dialog = qobject_cast<GbaExportDialog *>(modal);
        QVERIFY(dialog);
        // Read before anything is set, or the test's own choices would be recorded as the
        // defaults. The three texts go in by one arg() call, so a %4 within them could not be
        // mistaken for the offset's place.
        if (defaults)
            *defaults = QStringLiteral("%1 %2 %3 %4")
                            .arg(dialog->cbxForm->currentText(), dialog->cbxLayout->currentText(),
                                 dialog->cbxCompression->currentText())
                            .arg(dialog->speTileOffset->value());
        dialog->cbxForm->setCurrentIndex(form);
        dialog->cbxLayout->setCurrentIndex(layout);
        // Holds only for a dialog whose compression is still at its default, None; choosing a
        // compression below is what enables the box.
        QVERIFY(!dialog->chkCompressPalette->isEnabled());
        dialog->cbxCompression->setCurrentIndex(compression);
        QCOMPARE(dialog->chkCompressPalette->isEnabled(), compression != 0);
        // Set after the compression, since the box is tied to that choice.
        dialog->chkCompressPalette->setChecked(palette);
        dialog->speTileOffset->setValue(offset);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    };
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot ending in _data fills the
// table for the one it is named after, which then runs once per row, with init() before and
// cleanup() after every row. Most tests drive the form's public widgets and fields and the
// quantizer behind it; the file name hooks stand in for the save dialogs where the dialog is not
// the subject.
class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void designedWindow();
    void confirmStop_data();
    void confirmStop();
    void closeDuringJobAsks();
    void closeAfterJobAsksAboutUnsavedOutputs_data();
    void closeAfterJobAsksAboutUnsavedOutputs();
    void unsavedOutputs_data();
    void unsavedOutputs();
    void doneWithEverythingSaved();
    void paletteStrip_data();
    void paletteStrip();
    void paletteHint();
    void previewHeight_data();
    void previewHeight();
    void previewDrawsTilesInUse();
    void previewWithoutMemory();
    void previewZoom();
    void paletteGridInSixteenColorModes();
    void statusLines();
    void progressBarFollowsThePasses_data();
    void progressBarFollowsThePasses();
    void longestStatusTextsShowWhole();
    void doneStatus_data();
    void doneStatus();
    void saveCommands_data();
    void saveCommands();
    void saveFailureKeepsMask();
    void saveAll();
    void saveDialogs();
    void bitmapNameWithoutExtension_data();
    void bitmapNameWithoutExtension();
    void saveDialogAsksAboutTheWrittenFile();
    void saveDialogsOpenInTheLastFolder();
    void saveDialogsOfferThePictureName();
    void gbaExport_data();
    void gbaExport();
    void gbaExportCancelled();
    void gbaExportRefusedOrWarned();
    void gbaExportAsksAboutTheHeader();
    void gbaExportThroughTheSaveDialog();
    void screenshot();

private:
    // Declared before the form, which is built on it, so that members going away in reverse order
    // take the form first.
    std::unique_ptr<VectorQuant> m_vq;
    std::unique_ptr<TfrmProgress> m_form;
    // One folder for the whole run. It is not emptied between tests or rows, so tests that expect
    // a file to be absent use names of their own or a separate folder.
    QTemporaryDir m_dir;

    void shown();
};

void TestProgress::init()
{
    // A new pair for every row: no saved mask, hint index or file name hook carries over.
    m_vq = std::make_unique<VectorQuant>();
    m_form = std::make_unique<TfrmProgress>(*m_vq);
}

void TestProgress::cleanup()
{
    // The form goes first because it works on the quantizer.
    m_form.reset();
    m_vq.reset();
}

void TestProgress::shown()
{
    // Geometry, focus and visibility are dependable only once the window is exposed. A failure
    // here returns to the test, which carries on.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestProgress::designedWindow()
{
    QCOMPARE(m_form->windowTitle(), QStringLiteral("BKW Progress"));
    QCOMPARE(m_form->centralWidget()->size(), QSize(256, 237));
    // Equal minimum and maximum sizes make the window fixed.
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
    QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_form->btnCancel->geometry(), QRect(87, 60, 83, 25));
    QCOMPARE(m_form->btnCancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(m_form->mnuSave->title(), QStringLiteral("&Save"));
    QStringList captions;
    // Separators become "-", so that the comparison covers the grouping of the menu as well as the
    // captions.
    for (QAction *action : m_form->mnuSave->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(captions, (QStringList{"Save &All...", "-", "&Tileset (RAW)...", "&Map (RAW)...",
                                    "&Palette (RAW)...", "-", "&Image...", "Tileset &Bitmap...",
                                    "-", "Export for &GBA..."}));
    const QStringList shortcuts = {"Ctrl+S", "Ctrl+T", "Ctrl+M", "Ctrl+P", "Ctrl+I", "Ctrl+B"};
    // Same order as the shortcuts above, since the two lists are compared by position. Export for
    // GBA is left out and its shortcut is not checked.
    const QList<QAction *> saves = {m_form->itmSaveAll, m_form->itmTileset,
                                    m_form->itmMap,     m_form->itmPalette,
                                    m_form->itmImage,   m_form->itmTilesetBitmap};
    for (int i = 0; i < saves.size(); ++i)
        QCOMPARE(saves[i]->shortcut(), QKeySequence(shortcuts[i]));
    QCOMPARE(m_form->LastHintIndex, -1);
    QVERIFY(!m_form->JobDone);
    QVERIFY(!m_form->StopRequested);

    shown();
    // Worked out from the bottom up: the strip takes the last 16 pixels from y = 221, a gap of 3
    // lies above it, and the preview's 128 pixels start at y = 90.
    QCOMPARE(m_form->fraTiles1->geometry(), QRect(0, 237 - 16 - 3 - 128, 256, 128));
    QCOMPARE(m_form->pbxPalette->geometry(), QRect(0, 237 - 16, 256, 16));
    QCOMPARE(m_form->fraTiles1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void TestProgress::confirmStop_data()
{
    QTest::addColumn<int>("answer"); // a standard button, or 0 for Escape, -1 for the close box
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("visible");

    QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
    // No also ends the job, but without the map: the stop is requested and the window is hidden at
    // once.
    QTest::newRow("no") << int(QMessageBox::No) << true << false;
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << true;
    // Dismissing the question in whatever way counts as Cancel: the job goes on.
    QTest::newRow("escape") << 0 << false << true;
    QTest::newRow("close box") << -1 << false << true;
    // Here -2 sends Escape to the progress window itself, which must put the same question; the
    // box is then answered with Yes.
    QTest::newRow("Escape on the window, then yes") << -2 << true << true;
}

void TestProgress::confirmStop()
{
    QFETCH(int, answer);
    QFETCH(bool, stop);
    QFETCH(bool, visible);
    shown();
    // Counts the window's closed signal, which tells a real close from a mere hiding.
    QSignalSpy closed(m_form.get(), &TfrmProgress::closed);

    QString text;
    // Must stand before the click or key press below: both return only after the box is answered.
    // The captures are references to locals that outlive it.
    ModalAnswer reply([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // A leading & gives every button its first letter as the access key, whatever text the
        // platform would otherwise choose.
        for (const QMessageBox::StandardButton b :
             {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            QVERIFY2(box->button(b)->text().startsWith(u'&'), qPrintable(box->button(b)->text()));
        // Tested ahead of the others, or -2 would fall through to the last branch and close the
        // box. Standard buttons have positive values, so 0 and below are free for the special
        // cases.
        if (answer == -2)
            box->button(QMessageBox::Yes)->click();
        else if (answer > 0)
            box->button(QMessageBox::StandardButton(answer))->click();
        else if (answer == 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
    if (answer == -2) // Escape on the window asks as its close button does
        QTest::keyClick(m_form.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(m_form->btnCancel, Qt::LeftButton);

    QVERIFY(reply.seen());
    QCOMPARE(text, QStringLiteral("Construct map with current tileset?"));
    QCOMPARE(m_form->StopRequested, stop);
    QCOMPARE(m_form->isVisible(), visible);
    // Holds for all rows: while the job is not done, none of the answers closes the window.
    QCOMPARE(closed.count(), 0); // a No hides without a close
}

void TestProgress::closeDuringJobAsks()
{
    shown();
    QSignalSpy closed(m_form.get(), &TfrmProgress::closed);
    QString text;
    ModalAnswer reply(clickButton(QMessageBox::Yes, &text));
    // JobDone is still false in a new form, so closing asks the stop question. Even Yes refuses
    // this close: it only sets StopRequested, and the window stays for the job to finish its map.
    QVERIFY(!m_form->close());
    QCOMPARE(text, QStringLiteral("Construct map with current tileset?"));
    QVERIFY(m_form->StopRequested);
    QVERIFY(m_form->isVisible());
    QCOMPARE(closed.count(), 0);
}

// Once the job is done, the close button (and Alt+F4, which asks the same) puts the question
// that Done puts about unsaved outputs, and closes only on Yes or with everything saved.
void TestProgress::closeAfterJobAsksAboutUnsavedOutputs_data()
{
    // The mask holds what is already saved: 1 the tileset, 2 the map, 4 the palette. So 5 lacks
    // only the map and 7 lacks nothing.
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("answer"); // NoButton: no question expected
    QTest::addColumn<bool>("closes");
    QTest::newRow("nothing saved, No") << 0 << int(QMessageBox::No) << false;
    QTest::newRow("nothing saved, Yes") << 0 << int(QMessageBox::Yes) << true;
    QTest::newRow("map unsaved, No") << 5 << int(QMessageBox::No) << false;
    QTest::newRow("everything saved") << 7 << int(QMessageBox::NoButton) << true;
}

void TestProgress::closeAfterJobAsksAboutUnsavedOutputs()
{
    QFETCH(int, mask);
    QFETCH(int, answer);
    QFETCH(bool, closes);
    shown();
    // Set by hand in place of running a job, as the close rules look at this flag and the mask.
    m_form->JobDone = true;
    m_form->SavedMask = mask;
    QSignalSpy closed(m_form.get(), &TfrmProgress::closed);
    QString text;
    // The rows that expect no question still get an answer ready. Should one come up after all, it
    // is dismissed and the check on seen() fails, instead of the test hanging in the box.
    ModalAnswer reply(clickButton(
        answer == QMessageBox::NoButton ? QMessageBox::Yes : QMessageBox::StandardButton(answer),
        &text));
    // close() returns whether the window accepted it, so the answer given in the question shows up
    // in the result.
    QCOMPARE(m_form->close(), closes);
    QCOMPARE(reply.seen(), answer != QMessageBox::NoButton);
    if (reply.seen())
        QVERIFY2(text.startsWith(QStringLiteral("You haven't saved ")), qPrintable(text));
    QCOMPARE(m_form->isVisible(), !closes);
    QCOMPARE(closed.count(), closes ? 1 : 0);
}

void TestProgress::unsavedOutputs_data()
{
    // Every mask short of 7, the complete one, which has a test of its own. The text names the
    // bits that are missing: mask 1 has the tileset, so a map or palette is unsaved.
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("what");

    QTest::newRow("0") << 0 << "anything";
    QTest::newRow("1") << 1 << "a map or palette";
    QTest::newRow("2") << 2 << "a tileset or palette";
    QTest::newRow("3") << 3 << "a palette";
    QTest::newRow("4") << 4 << "a tileset or map";
    QTest::newRow("5") << 5 << "a map";
    QTest::newRow("6") << 6 << "a tileset";
}

void TestProgress::unsavedOutputs()
{
    QFETCH(int, mask);
    QFETCH(QString, what);
    shown();
    m_form->JobDone = true;
    m_form->SavedMask = mask;
    QSignalSpy closed(m_form.get(), &TfrmProgress::closed);

    QString text;
    {
        // Each question gets its own block and its own ModalAnswer, since one object answers a
        // single window and its timer should be gone before the next is set up.
        ModalAnswer reply(clickButton(QMessageBox::No, &text));
        m_form->btnCancelClick();
        QVERIFY(reply.seen());
    }
    QCOMPARE(text, QStringLiteral("You haven't saved ") + what +
                       QStringLiteral("! Are you sure you are done?"));
    QVERIFY(m_form->isVisible());

    {
        // Escape has to mean the same as No, so that a stray key does not close a window with
        // unsaved results.
        ModalAnswer reply([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        m_form->btnCancelClick();
        QVERIFY(reply.seen());
    }
    QVERIFY(m_form->isVisible());
    QCOMPARE(closed.count(), 0);

    {
        ModalAnswer reply(clickButton(QMessageBox::Yes, nullptr));
        m_form->btnCancelClick();
        QVERIFY(reply.seen());
    }
    QVERIFY(!m_form->isVisible());
    QCOMPARE(closed.count(), 1);
    // Leaving without saving does not mark anything as saved.
    QCOMPARE(m_form->SavedMask, mask);
}

void TestProgress::doneWithEverythingSaved()
{
    shown();
    m_form->JobDone = true;
    m_form->SavedMask = 7;
    QSignalSpy closed(m_form.get(), &TfrmProgress::closed);
    // No is the telling answer here: if a question did come, the window would stay open and the
    // checks below would fail.
    ModalAnswer reply(clickButton(QMessageBox::No, nullptr));
    QTest::mouseClick(m_form->btnCancel, Qt::LeftButton);
    QVERIFY(!reply.seen());
    QVERIFY(!m_form->isVisible());
    QCOMPARE(closed.count(), 1);
}

void TestProgress::paletteStrip_data()
{
    QTest::addColumn<int>("colors");
    // The entry at a column is column * colours / 256, rounded down. With 16 colours, column 200
    // gives 200 * 16 / 256 = 12.5, so entry 12, and entry 1 begins at column 16.
    QTest::addColumn<QList<int>>("columns"); // column, entry shown there, in pairs

    QTest::newRow("2 colours") << 2 << QList<int>{0, 0, 127, 0, 128, 1, 255, 1};
    QTest::newRow("16 colours") << 16 << QList<int>{15, 0, 16, 1, 200, 12, 255, 15};
    QTest::newRow("256 colours") << 256 << QList<int>{0, 0, 1, 1, 17, 17, 254, 254, 255, 255};
}

void TestProgress::paletteStrip()
{
    QFETCH(int, colors);
    QFETCH(QList<int>, columns);
    // All 256 entries get a different colour, also those past the last one in use, so a column
    // that shows the wrong entry cannot match by chance.
    for (int i = 0; i < PaletteSize; ++i)
        m_vq->VQSettings.Palette[size_t(i)] =
            TVQPixel{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 1};
    // LastColor is an index and not a count, hence one less than the number of colours.
    m_vq->LastColor = uint32_t(colors - 1);

    const QImage strip = m_form->pbxPalette->grab().toImage();
    QCOMPARE(strip.size(), QSize(256, 16));
    for (int k = 0; k < columns.size(); k += 2) {
        const int column = columns[k];
        const int entry = columns[k + 1];
        const QColor expected(entry, 255 - entry, entry / 2);
        // The top and bottom rows are both read, to see that a colour fills the strip's full
        // height of 16.
        QCOMPARE(QColor(strip.pixel(column, 0)), expected);
        QCOMPARE(QColor(strip.pixel(column, 15)), expected);
    }
}

void TestProgress::paletteHint()
{
    shown();
    // A reference, so the entries set here are the ones the form reads when it builds a hint.
    TVQSettings &s = m_vq->VQSettings;
    s.Palette[17] = TVQPixel{248, 128, 0, 1};
    s.Palette[255] = TVQPixel{8, 16, 24, 1};
    s.Palette[1] = TVQPixel{1, 2, 3, 1};
    // With 256 colours a column and its entry have the same number, so x = 17 must give entry 17.
    m_vq->LastColor = 255;

    // No hints before the job is done.
    m_form->pbxPaletteMouseMove(17, 4);
    QVERIFY(m_form->pbxPalette->toolTip().isEmpty());
    QCOMPARE(m_form->LastHintIndex, -1);

    // This flag alone turns the hints on; the palette is the same as for the move above.
    m_form->JobDone = true;
    QTest::mouseMove(m_form->pbxPalette, QPoint(17, 4));
    // Called directly as well, so that the checks do not depend on when the platform delivers the
    // mouse move.
    m_form->pbxPaletteMouseMove(17, 4);
    QCOMPARE(m_form->pbxPalette->toolTip(), QStringLiteral("17: (248,128,0)"));
    QCOMPARE(m_form->LastHintIndex, 17);
    // The tool tip on screen, as opposed to the text stored in the widget, which is checked above.
    QCOMPARE(QToolTip::text(), QStringLiteral("17: (248,128,0)"));

    m_form->pbxPaletteMouseMove(255, 0);
    QCOMPARE(m_form->pbxPalette->toolTip(), QStringLiteral("255: (8,16,24)"));
    QCOMPARE(m_form->LastHintIndex, 255);

    // Off the strip (reported while a button is held): no hint; the last index stays.
    for (int x : {256, -1}) {
        // 256 and -1 are the first columns outside the strip on either side.
        m_form->pbxPaletteMouseMove(x, 4);
        QVERIFY(m_form->pbxPalette->toolTip().isEmpty());
        QCOMPARE(m_form->LastHintIndex, 255);
    }

    // With 2 colours entry 1 covers columns 128..255: the index changes once along them.
    m_vq->LastColor = 1;
    // Column 130 gives 130 * 2 / 256, so entry 1, and column 127 below still gives entry 0: the
    // two lie on either side of the border at 128.
    m_form->pbxPaletteMouseMove(130, 4);
    QCOMPARE(m_form->LastHintIndex, 1);
    QCOMPARE(m_form->pbxPalette->toolTip(), QStringLiteral("1: (1,2,3)"));
    m_form->pbxPaletteMouseMove(127, 4);
    QCOMPARE(m_form->LastHintIndex, 0);
}

void TestProgress::previewHeight_data()
{
    QTest::addColumn<int>("tiles");
    // Rows are rounded up and are 8 pixels high: 512 tiles make 16 rows, which just fill the 128
    // pixels of the frame, while one tile more makes 17 rows, 136 pixels, and needs the scroll
    // bar.
    QTest::addColumn<int>("firstHeight"); // at 32 a row
    QTest::addColumn<bool>("scrolls");

    QTest::newRow("100") << 100 << 32 << false;
    QTest::newRow("512") << 512 << 128 << false;
    QTest::newRow("513") << 513 << 136 << true;
    QTest::newRow("1000") << 1000 << 256 << true;
}

void TestProgress::previewHeight()
{
    QFETCH(int, tiles);
    QFETCH(int, firstHeight);
    QFETCH(bool, scrolls);
    shown();
    TfraTiles *frame = m_form->fraTiles1;
    frame->setPreviewHeight(uint32_t(tiles));

    int expected = firstHeight;
    if (scrolls) {
        // The scroll bar takes width from the tiles, so fewer fit in a row and the height must be
        // worked out again. With a bar 16 wide, 240 / 8 = 30 columns remain, and 513 tiles need 18
        // rows, 144 pixels.
        const int cols = (256 - frame->verticalScrollBar()->sizeHint().width()) / 8;
        QVERIFY(cols < 32);
        expected = (tiles + cols - 1) / cols * 8;
    }
    QCOMPARE(frame->pbxTiles->height(), expected);
    // The picture keeps its full width even when the bar covers part of it; only the number of
    // columns changes.
    QCOMPARE(frame->pbxTiles->width(), 256);

    // The worked-out client width is what the shown frame really has.
    QCoreApplication::processEvents();
    // Checked after the pending events have run, because the bar's visibility and the viewport's
    // width are brought up to date by them.
    QCOMPARE(frame->verticalScrollBar()->isVisible(), scrolls);
    QCOMPARE(frame->clientWidth(), frame->viewport()->width());
}

void TestProgress::previewDrawsTilesInUse()
{
    // A reference to the quantizer's settings, filled by hand: drawing needs no finished job.
    TVQSettings &s = m_vq->VQSettings;
    // Three entries exist but LastTile names more: only the existing ones are drawn.
    s.Tileset.assign(3, TVQTile{});
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < TilePixels; ++k)
            s.Tileset[size_t(i)][size_t(k)] =
                TVQPixel{uint8_t(80 * i), uint8_t(k), uint8_t(200), 0};
    // Also an index: 40 would stand for 41 tiles, so the drawing has to stop at the end of the
    // vector to stay within it.
    m_vq->LastTile = 40;
    TfraTiles *frame = m_form->fraTiles1;
    // 64 tiles make two rows of 32, a picture 16 high, which leaves room for undrawn places after
    // the third tile.
    frame->setPreviewHeight(64);

    const QImage preview = frame->pbxTiles->grab().toImage();
    QCOMPARE(preview.size(), QSize(256, 16));
    // Tile i starts at x = 8 * i, and pixel k lies at column k % 8 and row k / 8. The four samples
    // are two ends of the first row, a point inside (9 is column 1, row 1) and the last corner.
    for (int i = 0; i < 3; ++i)
        for (int k : {0, 7, 9, 63})
            QCOMPARE(QColor(preview.pixel(8 * i + k % 8, k / 8)), QColor(80 * i, k, 200));
    const QColor background = frame->pbxTiles->palette().color(QPalette::Window);
    // The place of a fourth tile, at x = 24 to 31, must show nothing but the window colour.
    QCOMPARE(QColor(preview.pixel(3 * 8 + 1, 1)), background);

    // Before any job the tileset is empty and nothing is drawn.
    s.Tileset.clear();
    // Taken alone, 0 would mean that one tile is in use; with an empty tileset even that one must
    // not be read.
    m_vq->LastTile = 0;
    QCOMPARE(QColor(frame->pbxTiles->grab().toImage().pixel(1, 1)), background);
}

// The preview zoomed: each tile pixel a block, as many tiles a row as the frame holds at that
// size, by Ctrl + wheel over it and by the window's keys; Ctrl+0 goes back to 1x.
void TestProgress::previewZoom()
{
    // A real job fills the tileset, as the colour of its first pixel is looked up below.
    runJob(*m_vq);
    shown();
    m_form->activateWindow();
    // The zoom keys are sent to the window, and shortcuts work only in an active one.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    TfraTiles *frame = m_form->fraTiles1;
    // Four tiles, matching the job's setting, so that everything fits in one row at both zooms
    // checked.
    frame->setPreviewHeight(4);
    frame->pbxTilesPaint();
    QCOMPARE(frame->columns(), 32);
    const TVQPixel corner = m_vq->VQSettings.Tileset[0][0];
    const QRgb expected = qRgb(corner.R, corner.G, corner.B);

    // A wheel notch is 120 units, so 240 means two notches up. The event goes to the viewport,
    // where a real wheel over the preview would arrive.
    QWheelEvent wheel(QPointF(10, 10), frame->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(frame->viewport(), &wheel);
    QCOMPARE(frame->zoom(), 3); // two notches
    // At zoom 3 a tile is 24 pixels wide, and 256 / 24 leaves 10 whole tiles in a row.
    QCOMPARE(frame->columns(), 256 / 24);
    QCOMPARE(frame->pbxTiles->height(), 24); // four tiles fit one row
    const QImage shown3 = frame->pbxTiles->grab().toImage();
    // At zoom 3 the tile's first pixel covers (0, 0) to (2, 2); reading the far corner shows that
    // it was enlarged to the full block.
    QCOMPARE(shown3.pixel(2, 2), expected);

    QTest::keyClick(m_form.get(), Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(frame->zoom(), 2);
    QTest::keyClick(m_form.get(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(m_form.get(), Qt::Key_Equal, Qt::ControlModifier);
    QTest::keyClick(m_form.get(), Qt::Key_Equal, Qt::ControlModifier);
    // Three presses up from 2 reach 5 at a step of one each, so this needs a MaxZoom of no more
    // than 5; a larger one would need more presses here. A press at the limit changes nothing.
    QCOMPARE(frame->zoom(), TfraTiles::MaxZoom);
    QTest::keyClick(m_form.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(frame->zoom(), 1);
    QCOMPARE(frame->pbxTiles->height(), 8);
}

// In the 16-colour modes the palette shows as a grid, one row a palette, with the entry hints
// by row and column; in the other modes as the strip, the preview as tall as designed.
void TestProgress::paletteGridInSixteenColorModes()
{
    // The same kind of picture as in runJob, but the job runs here because it needs a tile mode
    // and counts of its own.
    Raster15 raster(32, 16);
    for (int y = 0; y < raster.height; ++y)
        for (int x = 0; x < raster.width; ++x)
            raster.row(y)[x] = uint16_t(((x * 3) << 10) | ((y * 2) << 5) | ((x ^ y) & 31));
    m_vq->LoadTiles(raster);
    JobSettings settings;
    settings.numTiles = 6;
    settings.numColors = 2;
    settings.tileMode = TileMode16Fast;
    JobObserver observer;
    QCOMPARE(int(RunConversionJob(*m_vq, settings, observer).outcome), int(JobOutcome::Done));
    // In this mode numColors counts palettes of 16: the 2 asked for make 32 colours.
    QCOMPARE(m_vq->VQSettings.NumColors, 32u);
    shown();
    m_form->JobDone = true;
    m_form->setPaletteGrid(true);
    // Waited for, since the new layout takes effect only when events are processed. The grid is 16
    // rows of 4 pixels, whatever number of palettes is in use.
    QVERIFY(QTest::qWaitFor([this] { return m_form->pbxPalette->height() == 64; }));
    // The 48 pixels by which the grid is taller than the strip (64 - 16) come off the preview, so
    // that the window keeps its size.
    QCOMPARE(m_form->fraTiles1->height(), 128 - 48);
    QCOMPARE(m_form->centralWidget()->size(), QSize(256, 237));
    const QImage grid = m_form->pbxPalette->grab().toImage();
    // Entry 3 of the second palette. In the grid, cells are 16 wide and 4 high, so the point (53,
    // 5) lies in column 3 of row 1, which is index 1 * 16 + 3 = 19.
    const TVQPixel &entry = m_vq->VQSettings.Palette[16 + 3];
    QCOMPARE(grid.pixel(3 * 16 + 5, 4 + 1), qRgb(entry.R, entry.G, entry.B));
    QCOMPARE(m_form->paletteIndexAt(3 * 16 + 5, 4 + 1), 19);
    QCOMPARE(m_form->paletteIndexAt(0, 2 * 4), -1); // no third palette
    m_form->pbxPaletteMouseMove(3 * 16 + 5, 4 + 1);
    // The hint goes through the same mapping as paletteIndexAt, so it has to report 19 too and not
    // the strip's entry for that x.
    QCOMPARE(m_form->LastHintIndex, 19);

    m_form->setPaletteGrid(false);
    QVERIFY(QTest::qWaitFor([this] { return m_form->pbxPalette->height() == 16; }));
    QCOMPARE(m_form->fraTiles1->height(), 128);
}

void TestProgress::previewWithoutMemory()
{
    TVQSettings &s = m_vq->VQSettings;
    s.Tileset.assign(1, TVQTile{});
    // One colour all over the tile, so that the single pixel read at the end is enough to tell
    // whether it was drawn.
    s.Tileset[0].fill(TVQPixel{200, 100, 50, 0});
    m_vq->LastTile = 0;
    shown();
    TfraTiles *frame = m_form->fraTiles1;
    // A preview of 8192 x 8192 pixels at 32 bits a pixel needs 256 MiB.
    frame->pbxTiles->resize(8192, 8192);
    {
        const AddressSpaceLimit limit(PaintingHeadroomBytes);
        // Skipped rather than failed: without the limit the allocation would succeed and the test
        // would show nothing.
        if (!limit.active())
            QSKIP("the address-space limit cannot be lowered here");
        // Confirms the premise first: the 160 MiB of headroom must be too little for an image of
        // 256 MiB, while smaller needs such as thread stacks still fit.
        QVERIFY2(QImage(8192, 8192, QImage::Format_RGB32).isNull(),
                 "the lowered limit still lets the preview's image be allocated");
        // The repaint has to come through the failed allocation without a crash or an exception.
        // The block ends right after it, which restores the old limit before the next grab.
        frame->pbxTilesPaint();
        QCoreApplication::processEvents();
    }

    // With the memory back, the next repaint draws the tiles.
    QCOMPARE(QColor(frame->pbxTiles->grab(QRect(0, 0, 8, 8)).toImage().pixel(7, 7)),
             QColor(200, 100, 50));
}

// The bar through real jobs: it never goes back, ends full, has no more than a fifth once the
// tileset is filled and re-seeded (it showed half there, in the first twentieth of a job), and
// is still short of full halfway through the passes.
void TestProgress::progressBarFollowsThePasses_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("tiles");
    QTest::newRow("photo, 40 tiles") << "photo_120x80.bmp" << 40;
    QTest::newRow("photo, 120 tiles") << "photo_120x80.bmp" << 120;
    QTest::newRow("tile art, 60 tiles") << "tileart_128x96.bmp" << 60;
}

void TestProgress::progressBarFollowsThePasses()
{
    QFETCH(QString, picture);
    QFETCH(int, tiles);
    // Keeps every tile pass's report in order, so that the bar can be replayed after the job with
    // no window involved.
    struct Passes : JobObserver
    {
        std::vector<TilePassReport> reports;
        void tilePassFinished(const TilePassReport &r) override { reports.push_back(r); }
    } passes;
    // A quantizer of its own; the form's stays untouched.
    VectorQuant vq;
    vq.LoadTiles(loadPictureRaster(QStringLiteral(BKW_VECTORS_DIR "/") + picture));
    JobSettings settings;
    settings.numTiles = uint32_t(tiles);
    QCOMPARE(int(RunConversionJob(vq, settings, passes).outcome), int(JobOutcome::Done));
    const auto &reports = passes.reports;
    // With fewer passes, the checks on the re-seeding and on the halfway point would say little.
    QVERIFY(reports.size() >= 4);

    // Built after the job, since the total weight comes from the loaded picture. It is fed the
    // reports in the order they came, as its value depends on what it has seen before.
    PassProgress bar(uint32_t(tiles), vq.TotalWeight);
    std::vector<int> values;
    for (const TilePassReport &r : reports)
        values.push_back(bar.update(r));
    // Equal neighbours pass: the bar may stand still but not go back.
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QCOMPARE(values.back(), PassProgress::Maximum);
    // The last pass that still moved tiles, or the first pass when none did.
    size_t lastReseeding = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        if (reports[i].reallocated > 0)
            lastReseeding = i;
    }
    QVERIFY2(values[lastReseeding] <= PassProgress::Maximum / 5,
             qPrintable(QString::number(values[lastReseeding])));
    // Halfway means by number of passes and not by time; the bar must be under nine tenths there.
    QVERIFY(values[reports.size() / 2] < PassProgress::Maximum * 9 / 10);
}

void TestProgress::statusLines()
{
    shown();
    // Measured with textFont(), the font that the lines are drawn in, which can be smaller than
    // the label's own font.
    const int lineHeight = QFontMetrics(m_form->lblStatus->textFont()).height();
    QCOMPARE(m_form->lblStatus->text(), QStringLiteral("lblStatus"));
    const QString text =
        QStringLiteral("DONE!\t0:02:13\r\nTiles Used: 487 (from 600)\r\nColors Used: 256");
    m_form->setStatusText(text);
    // text() gives back the string as it was set, with its \r\n and tabs; lines() gives it split
    // at the line ends.
    QCOMPARE(m_form->lblStatus->text(), text);
    QCOMPARE(m_form->lblStatus->lines(),
             (QStringList{"DONE!\t0:02:13", "Tiles Used: 487 (from 600)", "Colors Used: 256"}));
    QCOMPARE(m_form->lblStatus->height(), 3 * lineHeight);
    // The bar sits directly below the label and moves with the number of lines, while the button
    // below keeps its place.
    QCOMPARE(m_form->ProgressBar1->y(), 3 * lineHeight);
    QCOMPARE(m_form->btnCancel->geometry(), QRect(87, 60, 83, 25));
    // Three lines and the bar still leave the button uncovered.
    QVERIFY(3 * lineHeight + m_form->ProgressBar1->height() <= 60);

    m_form->setStatusText(QStringLiteral("Initializing..."));
    // The label shrinks again with a shorter text instead of keeping its greatest height.
    QCOMPARE(m_form->lblStatus->height(), lineHeight);
}

// The longest texts a job can show: pass numbers of six digits, tile counts of the largest
// picture (1048576 cells), every cell at level 7 changing (12800 %), a day's elapsed time. Each
// line, measured with the label's font and tab stops, fits the label.
void TestProgress::longestStatusTextsShowWhole()
{
    const std::string time = "23:59:59";
    // 1024 x 1024 cells. 128 times this is 134,217,728, which still fits in 32 bits, and against
    // the plain count of cells it gives the 12800 %.
    const uint32_t cells = 1048576;
    const std::vector<std::string> texts = {
        jobrules::passText(time, 999999, cells - 1, 128 * cells, cells, int32_t(cells)),
        jobrules::passText(time, 999999, 99999, 128 * cells, 99999, int32_t(cells)),
        "Finalizing Map...\t" + time + "\r\nTiles Used: 1048576",
        "Palettizing Tile Images...\t" + time,
        "Finalizing Palette...\t" + time + "\r\nColors Used: 256",
        "DONE!\t" + time + "\r\nTiles Used: 1048576 (from 1048576)\r\nColors Used: 256" +
            "\r\nPSNR: 99.99 dB",
    };
    shown();
    StatusLabel *label = m_form->lblStatus;
    // The window's own font, and a larger one that must be drawn smaller to fit.
    for (const int pixels : {label->font().pixelSize(), 16}) {
        QFont font = label->font();
        font.setPixelSize(pixels);
        label->setFont(font);
        for (const std::string &text : texts) {
            // Set anew for each font and text, since the label picks the drawing font to suit the
            // text; the metrics and tab stops below are valid only for this combination.
            m_form->setStatusText(QString::fromStdString(text));
            const QFontMetrics metrics(label->textFont());
            const qreal tab = label->tabStopDistance();
            const qreal space = QFontMetricsF(label->textFont()).horizontalAdvance(u' ');
            for (const QString &line : label->lines()) {
                // Each tab moves to a stop at least a space past the text before it.
                const QStringList parts = line.split(u'\t');
                // One start for each part between tabs and, as the last entry, the end of the
                // line, hence one more than there are parts.
                const QList<qreal> starts = label->partStarts(line);
                QCOMPARE(starts.size(), parts.size() + 1);
                // Leaves out the last part, which no tab follows.
                for (int i = 0; i + 1 < parts.size(); ++i) {
                    const qreal end = starts[i] + metrics.horizontalAdvance(parts[i]);
                    QVERIFY2(starts[i + 1] >= end + space, qPrintable(line));
                    // Dividing by the tab distance must give a whole number: with stops 50 apart,
                    // a part starting at 100 gives 2. The small tolerance allows for rounding in
                    // the floating-point widths.
                    const qreal stops = starts[i + 1] / tab;
                    QVERIFY2(std::abs(stops - std::round(stops)) < 1e-6, qPrintable(line));
                }
                // The last entry is where the line's text ends, so this covers the whole line and
                // not just its parts' starts.
                QVERIFY2(starts.last() <= label->width(),
                         qPrintable(QString::number(pixels) + ": " + line));
            }
        }
    }
    // The last round asked for 16 pixels, so a smaller drawing font proves that the label did
    // shrink it and that the texts did not simply fit.
    QVERIFY(label->textFont().pixelSize() < 16);
}

void TestProgress::doneStatus_data()
{
    // An optional: no value means that the job has no figure, and then the line is left out
    // instead of showing a zero.
    QTest::addColumn<std::optional<double>>("psnr");
    QTest::addColumn<QStringList>("lines");

    const QStringList done{"DONE!\t0:02:13", "Tiles Used: 487 (from 600)", "Colors Used: 256"};
    // Two decimals: 28.3149 is shown as 28.31.
    QTest::newRow("figure") << std::optional<double>(28.3149)
                            << done + QStringList{"PSNR: 28.31 dB"};
    QTest::newRow("equal pictures")
        << std::optional<double>(std::numeric_limits<double>::infinity())
        << done + QStringList{"PSNR: inf dB"};
    QTest::newRow("no figure") << std::optional<double>() << done;
}

// The done status as a job leaves it, with the bar hidden: the DONE! text as the job made it,
// the PSNR under it, and every line above the Done button.
void TestProgress::doneStatus()
{
    QFETCH(std::optional<double>, psnr);
    QFETCH(QStringList, lines);
    JobResult result;
    result.outcome = JobOutcome::Done;
    result.doneText = "DONE!\t0:02:13\r\nTiles Used: 487 (from 600)\r\nColors Used: 256";
    result.psnr = psnr;
    shown();
    // With the PSNR there are four lines, which reach into the bar's space; a finished job hides
    // the bar to make room for them.
    m_form->ProgressBar1->hide();
    m_form->setStatusText(doneStatusText(result));
    QCOMPARE(m_form->lblStatus->text(), lines.join(QStringLiteral("\r\n")));
    QCOMPARE(m_form->lblStatus->lines(), lines);
    QCOMPARE(m_form->lblStatus->height(),
             int(lines.size()) * QFontMetrics(m_form->lblStatus->textFont()).height());
    // Even the fourth line has to end above the button, which does not move.
    QVERIFY(m_form->lblStatus->geometry().bottom() < m_form->btnCancel->y());
}

void TestProgress::saveCommands_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("bitmap");
    // A save adds its bits to the mask and leaves the others: the tileset turns 4 into 5, the map
    // turns 1 into 3. The image counts as all three outputs, the tileset bitmap as tileset and
    // palette, so it turns 2 into 7 but 0 only into 5.
    QTest::addColumn<int>("maskBefore");
    QTest::addColumn<int>("maskAfter");
    QTest::addColumn<QString>("name");
    // The name on disk. A bitmap name without an extension gets .bmp, one that has an extension
    // keeps it, and raw files are written under the very name given.
    QTest::addColumn<QString>("written");

    QTest::newRow("tileset") << 0 << "Save Raw Tileset" << false << 4 << 5 << "tiles"
                             << "tiles";
    QTest::newRow("map") << 1 << "Save Raw Tile Map" << false << 1 << 3 << "map.bin"
                         << "map.bin";
    QTest::newRow("palette") << 2 << "Save Raw Palette" << false << 0 << 4 << "pal"
                             << "pal";
    QTest::newRow("image") << 3 << "Save Image" << true << 0 << 7 << "image"
                           << "image.bmp";
    QTest::newRow("tileset bitmap") << 4 << "Save Tileset Bitmap" << true << 2 << 7 << "sheet.raw"
                                    << "sheet.raw";
    QTest::newRow("tileset bitmap, map unsaved") << 4 << "Save Tileset Bitmap" << true << 0 << 5 << "s.bmp"
                                                 << "s.bmp";
}

void TestProgress::saveCommands()
{
    QFETCH(int, item);
    QFETCH(QString, title);
    QFETCH(bool, bitmap);
    QFETCH(int, maskBefore);
    QFETCH(int, maskAfter);
    QFETCH(QString, name);
    QFETCH(QString, written);
    runJob(*m_vq);
    m_form->SavedMask = maskBefore;

    QString askedTitle;
    QString askedFilter;
    // Starts as the opposite of what is expected, so the comparison fails if the hook is never
    // called.
    bool askedBitmap = !bitmap;
    // Takes the place of the save dialog: it records what the command would have asked and answers
    // with the row's name.
    m_form->askSaveFileName = [&](const QString &t, const QString &filter, bool isBitmap, const QString &) {
        askedTitle = t;
        askedFilter = filter;
        askedBitmap = isBitmap;
        return m_dir.filePath(name);
    };
    // In the order that the item column counts in.
    const QList<QAction *> items{m_form->itmTileset, m_form->itmMap, m_form->itmPalette,
                                 m_form->itmImage, m_form->itmTilesetBitmap};
    items[item]->trigger();

    QCOMPARE(askedTitle, title);
    QCOMPARE(askedBitmap, bitmap);
    // The raw saves pass no filter at all.
    QCOMPARE(askedFilter, bitmap ? QStringLiteral("Bitmaps (*.bmp);;All Files (*)") : QString());
    // The size of a missing file is 0, so this covers both that the file exists and that it has
    // content.
    QVERIFY(QFileInfo(m_dir.filePath(written)).size() > 0);
    QCOMPARE(m_form->SavedMask, maskAfter);
    // A busy cursor left behind would stay over the whole application.
    QVERIFY(!QApplication::overrideCursor());

    // A cancelled dialog writes nothing and changes nothing.
    m_form->SavedMask = maskBefore;
    // An empty name is how the hook, like the dialog, reports a cancel.
    m_form->askSaveFileName = [](const QString &, const QString &, bool, const QString &) { return QString(); };
    items[item]->trigger();
    QCOMPARE(m_form->SavedMask, maskBefore);
}

// Save All: one name prefix, offered from the picture's name; one question listing the files
// that exist (No writes nothing); then the five files that the single saves would write.
void TestProgress::saveAll()
{
    runJob(*m_vq);
    m_form->setPictureFileName(m_dir.filePath(QStringLiteral("rose.png")));
    // In another folder than the picture, so that the last check can tell the folder of the save
    // from that of the picture.
    const QString prefix = m_dir.filePath(QStringLiteral("all/rose"));
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("all")));
    // Only two of the five names exist beforehand, so the question must list these two and no
    // others.
    for (const char *suffix : {".map.bin", ".tiles.bmp"}) {
        QFile file(prefix + suffix);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    QString offered, title;
    m_form->askSaveFileName = [&](const QString &t, const QString &, bool, const QString &p) {
        title = t;
        offered = p;
        return prefix;
    };
    // No has to come first: it leaves the folder as it was, so the second round meets the same two
    // files and puts the same question. After Yes all five would exist.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString question;
        ModalAnswer reply(clickButton(answer, &question));
        m_form->itmSaveAll->trigger();
        QVERIFY(reply.seen());
        QCOMPARE(question, QStringLiteral("rose.map.bin, rose.tiles.bmp already exist.\n"
                                          "Do you want to replace them?"));
        QCOMPARE(m_form->SavedMask, answer == QMessageBox::Yes ? 7 : 0);
        // The tileset is not among the names asked about; its absence after No shows that the
        // refusal stops the whole set and not only the two files.
        QCOMPARE(QFileInfo::exists(prefix + ".tiles.bin"), answer == QMessageBox::Yes);
    }
    QCOMPARE(title, QStringLiteral("Save All (name prefix)"));
    // The picture's path without its extension; the suffixes are added to it later.
    QCOMPARE(offered, m_dir.filePath(QStringLiteral("rose")));
    const struct
    {
        OutputKind kind;
        const char *suffix;
    } outputs[] = {{OutputKind::Tileset, ".tiles.bin"},
                   {OutputKind::Map, ".map.bin"},
                   {OutputKind::Palette, ".pal.bin"},
                   {OutputKind::Image, ".bmp"},
                   {OutputKind::TilesetBitmap, ".tiles.bmp"}};
    for (const auto &output : outputs) {
        const QString single = m_dir.filePath(QStringLiteral("single") + output.suffix);
        // The reference is written by the function behind the single saves, from the same result,
        // so the files must be equal byte for byte.
        saveOutput(*m_vq, output.kind, single.toStdString());
        QFile a(prefix + output.suffix), b(single);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY2(a.readAll() == b.readAll(), output.suffix);
    }
    // The next dialog opens where the files went.
    m_form->askSaveFileName = [&](const QString &, const QString &, bool, const QString &p) {
        offered = p;
        return QString();
    };
    m_form->itmMapClick();
    // The folder now comes from Save All, while the base name still comes from the picture.
    QCOMPARE(offered, prefix + ".map.bin");
}

void TestProgress::saveFailureKeepsMask()
{
    runJob(*m_vq);
    // Neither 0 nor the tileset's bit, so both a cleared mask and a wrongly added bit would show.
    m_form->SavedMask = 2;
    // The folder does not exist, so the file cannot be created.
    const QString target = m_dir.filePath(QStringLiteral("no such folder/tiles.bin"));
    m_form->askSaveFileName = [&](const QString &, const QString &, bool, const QString &) { return target; };

    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Records the box from inside its event loop, as it is gone when the command returns; pressing
    // OK is what lets the command return.
    ModalAnswer reply([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        QVERIFY(!QApplication::overrideCursor()); // the error shows with the normal cursor
        box->button(QMessageBox::Ok)->click();
    });
    m_form->itmTilesetClick();

    QVERIFY(reply.seen());
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(caption, QApplication::applicationDisplayName());
    // The message has to name the file that failed.
    QVERIFY2(text.contains(target), qPrintable(text));
    QCOMPARE(m_form->SavedMask, 2);
    QVERIFY(!QFileInfo::exists(target));
}

void TestProgress::saveDialogs()
{
    runJob(*m_vq);
    const QString rawName = m_dir.filePath(QStringLiteral("palette"));
    QString title;
    QStringList filters;
    // With no hook set, the command opens the real dialog. The name field is found by the object
    // name it has in Qt's own file dialog, so a native dialog of the platform would not do here.
    ModalAnswer raw([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // No suffix for raw files: a name typed without an extension has to stay as it is.
        QVERIFY(dialog->defaultSuffix().isEmpty());
        QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(rawName); // typed: see saveDialogsOpenInTheLastFolder
        // QFileDialog's accept() is protected, but QDialog's is public and virtual, so the call
        // through the base still runs the file dialog's version.
        static_cast<QDialog *>(dialog)->accept();
    });
    m_form->itmPaletteClick();
    QVERIFY(raw.seen());
    QCOMPARE(title, QStringLiteral("Save Raw Palette"));
    QVERIFY(filters.size() <= 1 && !filters.join(QString()).contains(QStringLiteral("bmp")));
    QVERIFY(QFileInfo::exists(rawName));
    // Only the palette's bit; the cancelled image dialog below leaves it unchanged.
    QCOMPARE(m_form->SavedMask, 4);

    ModalAnswer picture([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
    });
    m_form->itmImageClick();
    QVERIFY(picture.seen());
    QCOMPARE(filters, (QStringList{"Bitmaps (*.bmp)", "All Files (*)"}));
    QCOMPARE(title, QStringLiteral("Save Image"));
    QCOMPARE(m_form->SavedMask, 4);
}

// A bitmap name without an extension is saved with ".bmp": when that file exists, the save
// asks before replacing it.
void TestProgress::bitmapNameWithoutExtension_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("No keeps the file") << int(QMessageBox::No) << false;
    QTest::newRow("Yes replaces it") << int(QMessageBox::Yes) << true;
}

void TestProgress::bitmapNameWithoutExtension()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    runJob(*m_vq);
    // The answer's number makes the name differ between rows, which share the folder: the file
    // that one row replaced is not met by the next.
    const QString name = QStringLiteral("kept%1").arg(answer);
    const QString existing = m_dir.filePath(name + QStringLiteral(".bmp"));
    {
        // The block closes the file, and so writes it out, before the save looks at it.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // The hook returns the bare name, as no dialog completes it here; the question must therefore
    // come from the save itself, about the completed name.
    m_form->askSaveFileName = [&](const QString &, const QString &, bool, const QString &) {
        return m_dir.filePath(name);
    };
    QString question;
    ModalAnswer reply(clickButton(QMessageBox::StandardButton(answer), &question));
    m_form->itmImageClick();

    QVERIFY(reply.seen());
    QCOMPARE(question, name + QStringLiteral(".bmp already exists.\nDo you want to replace it?"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A BMP file begins with the letters BM, the old content does not.
    QCOMPARE(file.readAll().startsWith("BM"), replaced);
    QCOMPARE(m_form->SavedMask, replaced ? 7 : 0);
    // Nothing may be written under the name without the extension.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(name)));
}

// Through the save dialog itself: a typed name without an extension is completed to ".bmp"
// before the dialog asks whether to replace a file, and No there keeps the file.
void TestProgress::saveDialogAsksAboutTheWrittenFile()
{
    runJob(*m_vq);
    const QString existing = m_dir.filePath(QStringLiteral("typed.bmp"));
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    QStringList steps;
    // A timer of the test's own instead of ModalAnswer, since several windows follow one another,
    // one of them inside another, and the right reply depends on the steps so far.
    QTimer answer;
    answer.setInterval(5);
    connect(&answer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            steps << box->text();
            box->button(QMessageBox::No)->click();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // The file dialog is met twice. The first time nothing is recorded yet and the name is
            // typed; after the No it is back in front and is cancelled.
            if (steps.isEmpty()) {
                steps << dialog->defaultSuffix();
                auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(edit);
                edit->setText(m_dir.filePath(QStringLiteral("typed")));
                // Queued: the question it opens runs a loop of its own, in which this timer
                // must fire again to answer it.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else {
                steps << QStringLiteral("cancelled");
                dialog->reject();
            }
        }
    });
    answer.start();
    m_form->itmImageClick();
    // Stopped once the command has returned, so that it does not answer any later window.
    answer.stop();

    // The order matters as well: the suffix is in place before the question, and No returns to the
    // dialog instead of ending the save.
    QCOMPARE(steps, (QStringList{"bmp", "typed.bmp already exists.\nDo you want to replace it?",
                                 "cancelled"}));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
    QCOMPARE(m_form->SavedMask, 0);
}

// Both save dialogs open in the folder of the last save, whichever dialog made it.
void TestProgress::saveDialogsOpenInTheLastFolder()
{
    runJob(*m_vq);
    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("first")) && root.mkpath(QStringLiteral("second")));
    const QString first = root.filePath(QStringLiteral("first"));
    const QString second = root.filePath(QStringLiteral("second"));
    QString opened;
    // Makes an answer that notes the folder the dialog opened in and then saves to path, or
    // cancels when it is empty. The path is copied, because the parameter is gone by the time the
    // dialog shows.
    const auto saveTo = [&](const QString &path) {
        return [&opened, path](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            opened = dialog->directory().absolutePath();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field: selectFile() leaves the field alone once it has the
            // focus, which it takes at some point after the dialog is shown.
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(path);
            static_cast<QDialog *>(dialog)->accept(); // virtual: the file dialog's own checks
        };
    };
    {
        ModalAnswer raw(saveTo(first + QStringLiteral("/pal.bin")));
        m_form->itmPaletteClick();
        QVERIFY(raw.seen());
    }
    QVERIFY(QFileInfo::exists(first + QStringLiteral("/pal.bin")));
    {
        ModalAnswer picture(saveTo(second + QStringLiteral("/picture.bmp")));
        m_form->itmImageClick();
        QVERIFY(picture.seen());
    }
    // Noted by the image dialog when it opened: the folder where the raw palette had just been
    // saved, before this dialog's own save to the second one.
    QCOMPARE(opened, first);
    QVERIFY(QFileInfo::exists(second + QStringLiteral("/picture.bmp")));
    {
        ModalAnswer raw(saveTo(QString()));
        m_form->itmTilesetClick();
        QVERIFY(raw.seen());
    }
    // The other direction: a raw dialog opens where the bitmap was saved. It is cancelled, since
    // only its folder matters.
    QCOMPARE(opened, second);
}

// Each save dialog offers the picture's base name with its output's suffix, as -o names the
// files, in the folder of the last save (at first the picture's), and says what it saves.
void TestProgress::saveDialogsOfferThePictureName()
{
    runJob(*m_vq);
    QDir root(m_dir.path());
    QVERIFY(root.mkpath(QStringLiteral("pictures")) && root.mkpath(QStringLiteral("out")));
    const QString pictures = root.filePath(QStringLiteral("pictures"));
    const QString out = root.filePath(QStringLiteral("out"));
    m_form->setPictureFileName(pictures + QStringLiteral("/rose.png"));
    // The rows build on one another and must stay in this order: the first dialog opens in the
    // picture's folder, and its save moves all later ones to the other folder. A cancelled dialog
    // leaves the folder alone.
    const struct
    {
        void (TfrmProgress::*command)();
        QString title, offered, folder, saveTo; // saveTo empty: cancel
    } steps[] = {
        {&TfrmProgress::itmTilesetClick, "Save Raw Tileset", "rose.tiles.bin", pictures,
         out + "/rose.tiles.bin"},
        {&TfrmProgress::itmMapClick, "Save Raw Tile Map", "rose.map.bin", out, ""},
        {&TfrmProgress::itmPaletteClick, "Save Raw Palette", "rose.pal.bin", out, ""},
        {&TfrmProgress::itmImageClick, "Save Image", "rose.bmp", out, out + "/rose.bmp"},
        {&TfrmProgress::itmTilesetBitmapClick, "Save Tileset Bitmap", "rose.tiles.bmp", out, ""},
        {&TfrmProgress::itmMapClick, "Save Raw Tile Map", "rose.map.bin", out, ""},
    };
    for (const auto &step : steps) {
        QString title, offered, folder;
        ModalAnswer answer([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            folder = dialog->directory().absolutePath();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            // Read before a new name is typed over it.
            offered = edit->text();
            if (step.saveTo.isEmpty()) {
                dialog->reject();
                return;
            }
            edit->setText(step.saveTo);
            static_cast<QDialog *>(dialog)->accept();
        });
        (m_form.get()->*step.command)();
        QVERIFY(answer.seen());
        QCOMPARE(title, step.title);
        QCOMPARE(offered, step.offered);
        QCOMPARE(folder, step.folder);
        if (!step.saveTo.isEmpty())
            QVERIFY(QFileInfo::exists(step.saveTo));
    }
}

void TestProgress::gbaExport_data()
{
    // The first four columns are the choices made in the dialog, as chooseExport takes them.
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("palette");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filter");
    // The binary form has no suffix because its name is a prefix for several files.
    QTest::addColumn<QString>("suffix");
    // A different name per row in the shared folder, so no file of an earlier row leads to a
    // question that nobody answers. The names with a space also try one that cannot stand
    // unchanged as an identifier in the source.
    QTest::addColumn<QString>("name");

    QTest::newRow("C, screenblocks, plain")
        << 0 << 0 << 0 << 0 << false << "Export C Source for GBA"
        << "C source (*.c);;All Files (*)"
        << "c"
        << "bg.c";
    QTest::newRow("assembler, flat, LZ77, offset")
        << 1 << 1 << 1 << 12 << false << "Export Assembler Source for GBA"
        << "Assembler source (*.s *.S);;All Files (*)"
        << "s"
        << "level 2.s";
    QTest::newRow("binary, RLE") << 2 << 0 << 2 << 3 << false
                                 << "Export Binary Files for GBA (name prefix)"
                                 << "All Files (*)"
                                 << ""
                                 << "bg";
    QTest::newRow("C, Huffman, palette too")
        << 0 << 0 << 3 << 0 << true << "Export C Source for GBA"
        << "C source (*.c);;All Files (*)"
        << "c"
        << "grit style.c";
}

// The dialog's choices reach the exporter: the files are those the command line's exporter
// writes for the same choices.
void TestProgress::gbaExport()
{
    QFETCH(int, form);
    QFETCH(int, layout);
    QFETCH(int, compression);
    QFETCH(int, offset);
    QFETCH(bool, palette);
    QFETCH(QString, title);
    QFETCH(QString, filter);
    QFETCH(QString, suffix);
    QFETCH(QString, name);
    runJob(*m_vq);

    QStringList asked;
    // Replaces only the file name dialog; the options dialog is the real one.
    m_form->askExportFileName = [&](const QString &t, const QString &f, const QString &s) {
        asked << t << f << s;
        return m_dir.filePath(name);
    };
    QString defaults;
    ModalAnswer options(chooseExport(form, layout, compression, offset, true, &defaults, palette));
    m_form->itmGbaExport->trigger();
    QVERIFY(options.seen());
    // The same for every row, since the defaults were read before the row's choices were set.
    QCOMPARE(defaults, QStringLiteral("C source (.c and .h) Screenblocks of 32x32 entries None 0"));
    QCOMPARE(asked, (QStringList{title, filter, suffix}));
    // An export holds tiles, map and palette, so it counts as having saved all three.
    QCOMPARE(m_form->SavedMask, 7);
    QVERIFY(!QApplication::overrideCursor());

    // Rebuilt from the row's numbers by casting them to the enums, so the order of the entries in
    // the dialog's boxes has to match the order of the enum values.
    GbaFormat format;
    format.layout = GbaMapLayout(layout);
    format.compression = GbaStreamCompression::tilesAndMap(GbaCompression(compression));
    // tilesAndMap() is meant for tiles and map; the palette's compression is set separately, as it
    // is a separate choice in the dialog.
    if (palette)
        format.compression.palette = GbaCompression(compression);
    format.tileOffset = uint32_t(offset);
    // A second folder but the same file name: names in the exported source come from the file's
    // name, so another one would make the contents differ.
    QTemporaryDir reference;
    const QString expected = reference.filePath(name);
    const GbaExportForm exportForm = GbaExportForm(form);
    exportForGba(*m_vq, exportForm, format, expected.toStdString());
    const std::vector<std::string> written =
        gbaExportFileNames(exportForm, m_dir.filePath(name).toStdString());
    const std::vector<std::string> wanted = gbaExportFileNames(exportForm, expected.toStdString());
    // Compared first, as the loop below uses one index for both lists.
    QCOMPARE(written.size(), wanted.size());
    for (size_t i = 0; i < written.size(); ++i) {
        QFile a(QString::fromStdString(written[i]));
        QFile b(QString::fromStdString(wanted[i]));
        QVERIFY2(a.open(QIODevice::ReadOnly), written[i].c_str());
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), b.readAll());
    }
}

void TestProgress::gbaExportCancelled()
{
    runJob(*m_vq);
    QTemporaryDir dir;
    bool asked = false;
    m_form->askExportFileName = [&](const QString &, const QString &, const QString &) {
        asked = true;
        return QString();
    };
    {
        // Cancelled in the options dialog: the command has to end there and not go on to ask for a
        // file name.
        ModalAnswer options(chooseExport(0, 0, 0, 0, false));
        m_form->itmGbaExportClick();
        QVERIFY(options.seen());
    }
    QVERIFY(!asked);
    {
        // This time the options are accepted and the file name is the step that is cancelled.
        ModalAnswer options(chooseExport(2, 0, 0, 0));
        m_form->itmGbaExportClick();
        QVERIFY(options.seen());
    }
    QVERIFY(asked);
    // Neither way of cancelling marks anything as saved.
    QCOMPARE(m_form->SavedMask, 0);
    QVERIFY(QDir(dir.path()).isEmpty());
}

// A result that the map cannot hold is refused in a box that speaks of the window's choices,
// and nothing is written; one that only crowds the VRAM is written, with a warning.
void TestProgress::gbaExportRefusedOrWarned()
{
    runJob(*m_vq);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("bg.c"));
    m_form->askExportFileName = [&](const QString &, const QString &, const QString &) {
        return target;
    };
    // Captured by reference like the two below it, so the one answer serves both exports with the
    // offset in force at the time.
    int offset = 0;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Two kinds of window come in turn, the options dialog and then the message. The message is
    // recorded before it is dismissed.
    const auto answer = [&](QWidget *modal) {
        if (qobject_cast<GbaExportDialog *>(modal)) {
            chooseExport(0, 0, 0, offset)(modal);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        }
    };
    {
        // 4 tiles from tile 1023 reach beyond tile number 1023. None is blank: the map's
        // padding adds one, so even the smallest result (2 tiles) needs an offset below 1022.
        offset = 1023;
        EveryModal answers(answer);
        m_form->itmGbaExportClick();
    }
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(text.startsWith(QStringLiteral("Cannot export ") + target), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("give a tile offset below 1022")), qPrintable(text));
    // The message must not speak of the command line's options, which mean nothing in this window.
    QVERIFY2(!text.contains(QStringLiteral("--")), qPrintable(text));
    // Refused before any file is made, so not even part of an export is left behind.
    QVERIFY(QDir(dir.path()).isEmpty());
    QCOMPARE(m_form->SavedMask, 0);

    // 1000 tiles of 64 bytes and a 2 KiB map: 66,048 bytes.
    TVQSettings &s = m_vq->VQSettings;
    // Enlarges the finished result by hand instead of running a job of that size; the count and
    // the vector must agree.
    s.NumTiles = 1000;
    s.Tileset.resize(1000);
    // Tiles that the export keeps apart: each spells its number in its first four pixels; the
    // last one stays blank, for the map's padding.
    for (uint32_t tile = 4; tile < 999; ++tile) {
        // Three bits a pixel, so four pixels can spell numbers up to 4095. Tile 998 is 1746 in
        // octal and gets 6, 4, 7 and 1. Tiles 0 to 3 keep what the job gave them.
        for (int digit = 0; digit < 4; ++digit)
            s.Tileset[tile][size_t(digit)].Flag = uint8_t(tile >> (3 * digit) & 7);
    }
    offset = 0;
    // Cleared so that the text of the first message cannot pass for the second.
    text.clear();
    {
        EveryModal answers(answer);
        m_form->itmGbaExportClick();
    }
    // A warning and not an error: the export is complete, which the header file and the full mask
    // below confirm.
    QCOMPARE(icon, QMessageBox::Warning);
    QVERIFY2(text.startsWith(QStringLiteral("The export is written, but the tiles take 64000 "
                                            "bytes of VRAM")),
             qPrintable(text));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("bg.h"))));
    QCOMPARE(m_form->SavedMask, 7);
}

// The save dialog asks about bg.c only; the header beside it is asked about before the export.
void TestProgress::gbaExportAsksAboutTheHeader()
{
    runJob(*m_vq);
    QTemporaryDir dir;
    const QString header = dir.filePath(QStringLiteral("bg.h"));
    m_form->askExportFileName = [&](const QString &, const QString &, const QString &) {
        return dir.filePath(QStringLiteral("bg.c"));
    };
    // No comes first, while bg.c does not exist yet: its absence afterwards then shows that the
    // export was stopped, and the second round again has only the header to ask about.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        {
            // Written anew for each round, so both start from the same old header.
            QFile file(header);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        QString question;
        const auto reply = clickButton(answer, &question);
        {
            // The options dialog and the question come one after the other within one command, so
            // both are answered by the same object.
            EveryModal answers([&](QWidget *modal) {
                if (qobject_cast<GbaExportDialog *>(modal))
                    chooseExport(0, 0, 0, 0)(modal);
                else
                    reply(modal);
            });
            m_form->itmGbaExportClick();
        }
        QCOMPARE(question, QStringLiteral("bg.h already exists.\nDo you want to replace it?"));
        QFile file(header);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll() != "old", answer == QMessageBox::Yes);
        // Refusing the header stops the source file too, since the two belong together.
        QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("bg.c"))),
                 answer == QMessageBox::Yes);
    }
}

// The real save dialog: the form's filter and suffix, a typed name completed with it.
void TestProgress::gbaExportThroughTheSaveDialog()
{
    runJob(*m_vq);
    QStringList steps;
    // No hook is set, so the options dialog is followed by the real file dialog, both opened by
    // one call of the command.
    EveryModal answers([&](QWidget *modal) {
        if (qobject_cast<GbaExportDialog *>(modal)) {
            chooseExport(1, 0, 1, 0)(modal);
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            steps << dialog->windowTitle() << dialog->defaultSuffix()
                  << dialog->nameFilters().join(QLatin1Char('|'));
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(m_dir.filePath(QStringLiteral("typed")));
            // Queued so that this handler returns before the dialog acts on the name; a question
            // opened from within it would otherwise keep the timer from firing again.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    m_form->itmGbaExportClick();

    QCOMPARE(steps, (QStringList{"Export Assembler Source for GBA", "s",
                                 "Assembler source (*.s *.S)|All Files (*)"}));
    // The typed name had no extension: the dialog's suffix completes it, and the header is named
    // after the result.
    QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("typed.s"))));
    QFile header(m_dir.filePath(QStringLiteral("typed.h")));
    QVERIFY(header.open(QIODevice::ReadOnly));
    const QByteArray text = header.readAll();
    // The prefix is the file's name in capitals. LZ77 was chosen, so the tiles carry its mark,
    // while the palette box was left unticked and its mark stays 0.
    QVERIFY(text.contains("#define TYPED_TILES_COMPRESSION 0x10"));
    QVERIFY(text.contains("#define TYPED_PAL_COMPRESSION   0x00"));
}

// Writes the window of a finished job to $BKW_SCREENSHOT_DIR/progress.png (and the Export for
// GBA dialog to gbaexport.png), for looking at.
void TestProgress::screenshot()
{
    const QString dir = qEnvironmentVariable("BKW_SCREENSHOT_DIR");
    // Without the variable there is nowhere to write, so an ordinary run skips this.
    if (dir.isEmpty())
        QSKIP("BKW_SCREENSHOT_DIR not set");
    // 120 x 80 pixels are 15 x 10 = 150 cells, fewer than the 300 tiles allowed below. The three
    // parts of a pixel each stay within 5 bits: x / 4 reaches 29, (x + y) / 7 reaches 28 and y *
    // 31 / 79 reaches 31.
    Raster15 raster(120, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            raster.row(y)[x] =
                uint16_t(((x / 4) << 10) | (((x + y) / 7 & 31) << 5) | (y * 31 / 79));
    m_vq->LoadTiles(raster);
    JobSettings settings;
    settings.numTiles = 300;
    settings.numColors = 48;
    JobObserver observer;
    const JobResult result = RunConversionJob(*m_vq, settings, observer);
    // From here on, the window is put by hand into the state of a finished job, because the job
    // ran without it.
    m_form->fraTiles1->setPreviewHeight(300);
    m_form->setStatusText(doneStatusText(result));
    m_form->ProgressBar1->hide();
    m_form->btnCancel->setText(QStringLiteral("Done"));
    m_form->JobDone = true;
    shown();
    m_form->fraTiles1->pbxTilesPaint();
    QVERIFY(m_form->grab().save(dir + QStringLiteral("/progress.png")));

    // The second picture shows a job under way. The bar's value and the status text are made up,
    // as no job runs at this point.
    m_form->ProgressBar1->show();
    m_form->ProgressBar1->setRange(0, 10000);
    m_form->ProgressBar1->setValue(4687);
    m_form->btnCancel->setText(QStringLiteral("Cancel"));
    m_form->setStatusText(QStringLiteral("Quantizing Tile Images...\t0:00:07\r\nPass: 3  \t\tTiles "
                                         "Used: 256\r\nMap Changes: 12%\tReallocated Tiles: 4"));
    QVERIFY(m_form->grab().save(dir + QStringLiteral("/progress_running.png")));

    // Shown without exec(), so that the test goes on and can take its picture. It is declared
    // after the form's last use and goes away before its parent does.
    GbaExportDialog exportDialog(false, m_form.get());
    exportDialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&exportDialog));
    QVERIFY(exportDialog.grab().save(dir + QStringLiteral("/gbaexport.png")));
}

// Supplies main() with a QApplication, which all the widgets need. The moc output follows because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
