// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The settings window, the program's main window: the budgets and options of a conversion, the
// two tools of the image view, the GO button that runs a job, and the menu that opens pictures.
#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QMainWindow>

#include <cstdint>

class QAction;
class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class SpinEdit;
class TfrmAbout;
class TfrmProgress;
class TfrmView;
class VectorQuant;

// A sunken swatch showing one colour, clicked to change it. Colours are platform colour values
// R + 256 G + 65536 B.
class ColorSwatch : public QFrame
{
    Q_OBJECT

public:
    explicit ColorSwatch(QWidget *parent = nullptr);

    uint32_t color() const { return m_color; }
    void setColor(uint32_t color);

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    uint32_t m_color = 0;
    bool m_pressed = false;
};

class TfrmSettings : public QMainWindow
{
    Q_OBJECT

public:
    explicit TfrmSettings(VectorQuant &vq, QWidget *parent = nullptr);

    // The other windows, created after this one. The view gets the two tool buttons, its
    // colour picks land in pnlColor, and closing the progress window brings this one back.
    void setWindows(TfrmView *view, TfrmProgress *progress, TfrmAbout *about);

    // Loads a picture into the view and makes the job and the tools available. Throws the
    // loader's PictureError; then Reopen is disabled and everything else is left as it was.
    void OpenImage(const QString &fileName);

    // The checked item of rgpMode, 0..3, or -1 when none is.
    int rgpModeItemIndex() const;
    void setRgpModeItemIndex(int index); // as a user's selection would, handler included

    // The remembered name of the last picture opened (Reopen opens it again).
    QString lastFileName() const { return m_lastFileName; }

    // The window's commands. Each shows its errors in a box and returns.
    void itmOpenClick();
    void itmReopenClick();
    void itmExitClick();
    // The enhancement levels to and from a file in the command line's --weights form.
    void itmLoadLevelsClick();
    void itmSaveLevelsClick();
    void itmRecommendClick();
    void itmAboutClick();
    void rgpModeClick(int itemIndex);
    void chkBackgroundClick();
    void btnColorClick();
    void btnEnhanceClick();
    void btnResetClick();
    void pnlColorClick();
    void btnGoClick();

    QLabel *Label1;
    SpinEdit *speTiles;
    QCheckBox *chkBlankTile;
    QCheckBox *chkNearest; // picture and palette at the nearest console colours
    QGroupBox *rgpMode;
    QRadioButton *rgpModeItems[4];
    QLabel *Label2;
    SpinEdit *speColors;
    QCheckBox *chkDither;
    QCheckBox *chkBackground;
    QToolButton *btnColor;
    ColorSwatch *pnlColor;
    QToolButton *btnEnhance;
    QPushButton *btnReset;
    QCheckBox *chkViewProgress;
    // What Export for GBA would refuse or warn about, for the budget and mode shown.
    QLabel *lblConsoleNote = nullptr;
    QPushButton *btnGo;

    QMenu *mnuFile;
    QAction *itmOpen;
    QAction *itmReopen;
    QAction *itmLoadLevels;
    QAction *itmSaveLevels;
    QAction *itmExit;
    QMenu *mnuTools;
    QAction *itmRecommend;
    QMenu *mnuHelp;
    QAction *itmAbout;

    QFileDialog *OpenPictureDialog1;
    QColorDialog *ColorDialog1;

    // The settings window is the active one among the program's windows.
    bool IsActive = false;

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void createControls();
    void createMenu();
    void setModeTabStop();
    void placeBesideView();
    void fitFont();
    void AppActivate();
    void speedButtonClicked(QToolButton *button);
    void bringToFront();
    void colorPicked(uint32_t colorValue);
    void progressClosed();
    void updateConsoleNote();
    QString levelsFileName() const;
    QString askLevelsFileName(QFileDialog::AcceptMode mode);
    // Before the program ends: asks when painted levels or a job's unsaved result would be lost;
    // true when it may end.
    bool confirmExit();
    template <typename Command> void guarded(Command command);
    void showError(const QString &message);

    VectorQuant &m_vq;
    TfrmView *m_view = nullptr;
    TfrmProgress *m_progress = nullptr;
    TfrmAbout *m_about = nullptr;
    QButtonGroup *m_modeGroup = nullptr;
    QString m_lastFileName;
    bool m_centred = false;
    // The budgets and the background tick of the kind of mode not shown: the 8-bit modes' colours
    // and tick, the 16-colour modes' palettes (0: none chosen yet).
    bool m_sixteenShown = false;
    int m_colorsChoice = 256;
    int m_palettesChoice = 0;
    bool m_backgroundChoice = false;
};
