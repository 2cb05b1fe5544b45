// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The window of a running or finished job: status, progress bar, the growing tileset, the
// palette with a hint per entry, the stop question, the warning about unsaved outputs and the
// Save menu.
#pragma once

#include "engine/job.h"
#include "engine/vectorquant.h"
#include "forms/statuslabel.h"
#include "forms/tilesframe.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>

class QFileDialog;
class QProgressBar;
class QPushButton;
enum class OutputKind;
struct JobResult;

// The status of a finished job: its DONE! text and, when it has one, the PSNR as a fourth line.
QString doneStatusText(const JobResult &result);

// The progress bar's value, 0..10000, through a job's tile passes, made to follow the work:
// the passes that fill and re-seed the tileset (they double the tiles in use each time) take
// the first fifth, by the share of the doublings done; the passes that settle the map take the
// rest, by the passes done against those done plus those still to come, as the last pass's rate
// of settling foretells them. Never goes back.
class PassProgress
{
public:
    PassProgress(uint32_t numTiles, uint32_t totalWeight)
        : m_numTiles(numTiles), m_totalWeight(totalWeight)
    {
    }
    int update(const TilePassReport &report);

    static constexpr int Maximum = 10000;

private:
    uint32_t m_numTiles;
    uint32_t m_totalWeight;
    uint32_t m_settlingFrom = 0; // the first pass that re-seeded nothing, 0 before it
    int m_value = 0;
};

class TfrmProgress : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmProgress(VectorQuant &vq, QWidget *parent = nullptr);

    StatusLabel *lblStatus;
    QProgressBar *ProgressBar1;
    QPushButton *btnCancel;
    QMenu *mnuSave;
    QAction *itmSaveAll;
    QAction *itmTileset;
    QAction *itmMap;
    QAction *itmPalette;
    QAction *itmImage;
    QAction *itmTilesetBitmap;
    QAction *itmGbaExport;
    TfraTiles *fraTiles1;
    QWidget *pbxPalette;

    int32_t LastHintIndex = -1;
    bool StopRequested = false;
    bool JobDone = false;
    int32_t SavedMask = 0;

    // The picture the next job converts: the save dialogs offer names made from it.
    void setPictureFileName(const QString &fileName) { m_pictureFileName = fileName; }

    // Sets the status text and repaints the label at once.
    void setStatusText(const QString &text);

    // While the job runs: asks whether to build the map with the current tileset. Yes and No
    // set StopRequested; No also hides the window. Does nothing once the job is done.
    void ConfirmStop();
    // How long the stop question has been open in all, in milliseconds: a job's times leave it
    // out.
    int64_t questionTimeMs() const { return m_questionMs; }
    // Cancel asks the stop question; Done closes the window, which asks about unsaved outputs.
    void btnCancelClick();
    // Asks "You haven't saved ...! Are you sure you are done?" unless every output is saved;
    // true when the result may go.
    bool confirmDone();
    void pbxPaletteMouseMove(int x, int y);
    // In the 16-colour modes the palette shows as a grid, one row of 16 entries a palette, the
    // tileset preview giving up the height it takes; otherwise as a strip of 256 columns.
    void setPaletteGrid(bool grid);
    bool paletteGrid() const { return m_paletteGrid; }
    // The palette entry under a point of the strip or grid, -1 for none.
    int paletteIndexAt(int x, int y) const;

    // The five outputs at once, under one name prefix as the command line's -o takes it, with
    // one question about the files that would be replaced.
    void itmSaveAllClick();
    void itmTilesetClick();
    void itmMapClick();
    void itmPaletteClick();
    void itmImageClick();
    void itmTilesetBitmapClick();
    // Export for GBA: the export's options, then a save dialog, then the files of
    // output/gbaexport.h. A written export counts as all three raw outputs saved.
    void itmGbaExportClick();

    // The file-name step of the save commands: a save dialog with this title and filter, for a
    // bitmap or a raw file, offering the proposed name. An empty result means cancelled.
    // Replaceable, so that tests need not drive a dialog.
    std::function<QString(const QString &title, const QString &filter, bool isBitmap,
                          const QString &proposed)>
        askSaveFileName;
    // The same for the exports, with the suffix a typed name without one gets (empty: none).
    std::function<QString(const QString &title, const QString &filter,
                          const QString &defaultSuffix)>
        askExportFileName;

signals:
    // An allowed close: the settings window shows and enables itself.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class PalettePaintBox;

    void paintPalette(QPainter &painter);
    void saveCommand(OutputKind kind, const QString &title);
    // Asks before files that exist are replaced; true when none exists or the user agrees.
    bool confirmReplace(const QStringList &fileNames);
    QString runSaveDialog(QFileDialog *dialog, const QString &filter,
                          const QString &defaultSuffix, const QString &proposed);
    // The name a save dialog offers: the picture's base name with the output's suffix, as the
    // command line's -o names it, in the folder of the last save (at first the picture's).
    QString proposedFileName(OutputKind kind) const;
    QString hintText(int index) const;

    VectorQuant &m_vq;
    QFileDialog *m_exportDialog = nullptr;
    QString m_pictureFileName; // the picture of the job, whose base name the saves offer
    QString m_lastSaveFolder;
    int64_t m_questionMs = 0;
    bool m_paletteGrid = false; // where the last successful save went; every dialog opens there
};
