// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/settings.h"

#include "output/weights.h"
#include "engine/job.h"
#include "engine/vectorquant.h"
#include "forms/about.h"
#include "forms/filedialog.h"
#include "forms/placement.h"
#include "forms/progress.h"
#include "forms/spinedit.h"
#include "forms/view.h"
#include "output/gbaformat.h"
#include "output/savefile.h"
#include "platform/pictureloader.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <limits>
#include <new>

namespace {

constexpr int ClientWidth = 327;
constexpr int ClientHeight = 260;

// The window's layout is drawn for a font 13 pixels high whose captions run about 5 pixels a
// character; the condensed face keeps the longest captions inside their controls.
QFont designFont(const QFont &base)
{
    QFont font = base;
    font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

// Whether every caption shows whole in its control in the given font.
bool captionsFit(const QWidget *client, const QFont &font)
{
    const QFontMetrics metrics(font);
    const auto advance = [&metrics](QString text) {
        text.remove(u'&');
        return metrics.horizontalAdvance(text);
    };
    for (const QAbstractButton *button : client->findChildren<QAbstractButton *>()) {
        const QStyle *style = button->style();
        int needed = advance(button->text());
        if (qobject_cast<const QRadioButton *>(button))
            needed += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
        else if (qobject_cast<const QCheckBox *>(button))
            needed += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                      style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
        else
            needed += 6; // the button's own frame
        if (needed > button->width())
            return false;
    }
    for (const QLabel *label : client->findChildren<QLabel *>()) {
        const QRect needed = metrics.boundingRect(
            label->rect(), Qt::TextWordWrap | Qt::TextShowMnemonic, label->text());
        if (needed.width() > label->width() || needed.height() > label->height())
            return false;
    }
    return true;
}

QString applicationTitle()
{
    return QGuiApplication::applicationDisplayName();
}

QString messageOf(const std::exception &error)
{
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("There is not enough memory for this picture and these budgets.");
    return QString::fromUtf8(error.what());
}

QColor toQColor(uint32_t colorValue)
{
    return QColor(int(colorValue & 0xFF), int((colorValue >> 8) & 0xFF),
                  int((colorValue >> 16) & 0xFF));
}

uint32_t toColorValue(const QColor &color)
{
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

const char *const ModeCaptions[4] = {
    "16 Colors (4-bit), 16 Palettes (slow)",
    "16 Colors (4-bit), 16 Palettes (fast)",
    "256 Colors (8-bit)",
    "256 Colors w/ Rotation and Scaling",
};

// What Export for GBA would make of a result of this many tiles at most, in this mode, of a
// picture of across x down cells, in its default layout: a note when it would refuse the result
// (more tiles than a map entry can number, a picture larger than any map) or warn about it (more
// than the background VRAM with the map); empty when neither.
QString consoleLimitNote(uint32_t tiles, int mode, int across, int down)
{
    const bool affine = mode == TileMode256Affine;
    const uint32_t limit = affine ? AffineMapTileLimit : TextMapTileLimit;
    if (tiles > limit)
        return QStringLiteral("Export for GBA refuses over %L1 tiles (%2 map).")
            .arg(limit)
            .arg(affine ? QStringLiteral("affine") : QStringLiteral("text"));
    uint32_t mapBytes = 0;
    try {
        const GbaMapShape shape = affine
                                      ? gbaAffineMapShape(across, down, GbaMapLayout::Screenblock)
                                      : gbaTextMapShape(across, down, GbaMapLayout::Screenblock);
        mapBytes = uint32_t(shape.width) * uint32_t(shape.height) * (affine ? 1 : 2);
    } catch (const GbaLimitError &) {
        return QStringLiteral("Export for GBA refuses a picture this large.");
    }
    const uint32_t tileBytes = isSixteenColorMode(uint8_t(mode)) ? 32 : 64;
    const uint32_t bytes = tiles * tileBytes + mapBytes;
    if (bytes > BackgroundVramBytes)
        return QStringLiteral("GBA: tiles and map take %L1 KiB, over the 64 KiB of VRAM.")
            .arg((bytes + 1023) / 1024);
    return QString();
}

// The window side of a job started by GO: the progress window, the view and this window.
class WindowJobObserver : public JobObserver
{
public:
    WindowJobObserver(VectorQuant &vq, TfrmSettings &settings, TfrmView &view,
                      TfrmProgress &progress)
        : m_vq(vq), m_settings(settings), m_view(view), m_progress(progress), m_bar(0, 0)
    {
    }

    void jobStarted() override
    {
        m_passShown.invalidate(); // the first pass is shown
        // Sized for the budget the job settled on, now in NumTiles.
        m_progress.setPaletteGrid(isSixteenColorMode(m_vq.VQSettings.TileMode));
        m_progress.fraTiles1->setPreviewHeight(m_vq.VQSettings.NumTiles);
        m_bar = PassProgress(m_vq.VQSettings.NumTiles, m_vq.TotalWeight);
        m_progress.StopRequested = false;
        // Raised without their handlers: setChecked is not a click.
        m_settings.btnColor->setChecked(false);
        m_settings.btnEnhance->setChecked(false);
        m_view.SetViewMode(m_settings.chkViewProgress->isChecked() ? vmMapped : vmImage);
        m_progress.ProgressBar1->setVisible(true);
    }

    // The job calls this about NumTiles times a pass. Events are processed at the first call
    // after each step of the job (so every pass's text and the step between the passes and the
    // map are seen) and otherwise once PumpIntervalMs have passed: as responsive as the eye can
    // tell, at a small part of the cost of a thousand trips through the event loop a pass.
    bool pumpEvents() override
    {
        if (m_pumpNow || !m_pumped.isValid() || m_pumped.hasExpired(PumpIntervalMs)) {
            m_pumpNow = false;
            QCoreApplication::processEvents();
            m_pumped.start();
        }
        return m_progress.StopRequested;
    }

    bool stopRequested() override { return m_progress.StopRequested; }

    // A "No" to the stop question hides the progress window.
    bool abandonRequested() override { return m_progress.StopRequested && !m_progress.isVisible(); }

    void clearStopRequest() override { m_progress.StopRequested = false; }

    int64_t waitedForUserMs() const override { return m_progress.questionTimeMs(); }

    // A pass's text and tiles are drawn at once, but no more often than every DisplayIntervalMs:
    // on a large picture with every core a pass takes a few milliseconds, and drawing each one
    // (some 0.3 ms of text layout and painting on the thread that also searches) cost a job a
    // fifth of its time, for far more pictures a second than anyone sees.
    void tilePassFinished(const TilePassReport &report) override
    {
        QProgressBar *bar = m_progress.ProgressBar1;
        const int value = m_bar.update(report);
        if (value > bar->value())
            bar->setValue(value);
        if (m_passShown.isValid() && !m_passShown.hasExpired(DisplayIntervalMs))
            return;
        m_passShown.start();
        m_progress.setStatusText(QString::fromStdString(report.text));
        m_progress.fraTiles1->pbxTilesPaint();
        if (m_settings.chkViewProgress->isChecked())
            m_view.pbxImagePaint();
        m_pumpNow = true;
    }

    void tilePassesFinished() override
    {
        m_progress.ProgressBar1->setVisible(false);
        m_view.pbxImagePaint();
        m_pumpNow = true;
    }

    void statusChanged(const std::string &text) override
    {
        m_progress.setStatusText(QString::fromStdString(text));
        m_pumpNow = true;
    }

    void mapFinalized() override { m_progress.fraTiles1->pbxTiles->repaint(); }

    void imageRendered() override
    {
        m_view.pbxImagePaint();
        m_view.SetViewMode(vmImage);
    }

    void paletteFinalized() override
    {
        m_progress.pbxPalette->repaint();
        m_progress.fraTiles1->pbxTiles->repaint();
    }

    void jobAbandoned() override
    {
        m_settings.setEnabled(true);
        m_settings.show();
        m_view.SetViewMode(vmImage);
    }

    void jobDone(const JobResult &result) override
    {
        m_progress.setStatusText(doneStatusText(result));
        m_progress.SavedMask = 0;
        m_progress.btnCancel->setText(QStringLiteral("Done"));
        m_progress.JobDone = true;
        m_progress.mnuSave->setEnabled(true);
        m_progress.mnuSave->menuAction()->setEnabled(true);
    }

private:
    static constexpr qint64 PumpIntervalMs = 4;
    static constexpr qint64 DisplayIntervalMs = 20;

    VectorQuant &m_vq;
    TfrmSettings &m_settings;
    TfrmView &m_view;
    TfrmProgress &m_progress;
    PassProgress m_bar;
    QElapsedTimer m_pumped;
    QElapsedTimer m_passShown;
    bool m_pumpNow = true;
};

} // namespace

// ---------------------------------------------------------------------------------------------

ColorSwatch::ColorSwatch(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setFocusPolicy(Qt::StrongFocus);
}

void ColorSwatch::setColor(uint32_t color)
{
    m_color = color & 0xFFFFFF;
    update();
}

void ColorSwatch::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), toQColor(m_color));
    }
    QFrame::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ColorSwatch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        setFocus(Qt::MouseFocusReason);
    }
    QFrame::mousePressEvent(event);
}

// Space presses the swatch as it presses a button: on release.
void ColorSwatch::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void ColorSwatch::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        event->accept();
        emit clicked();
        return;
    }
    QFrame::keyReleaseEvent(event);
}

void ColorSwatch::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}

// ---------------------------------------------------------------------------------------------

TfrmSettings::TfrmSettings(VectorQuant &vq, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      m_vq(vq)
{
    setWindowTitle(QStringLiteral("Brickweave Settings"));
    setFont(designFont(font()));
    createControls();
    createMenu();
    fitFont();

    OpenPictureDialog1 = newFileDialog(this, QStringLiteral("Open"), QFileDialog::AcceptOpen);
    OpenPictureDialog1->setNameFilters(pictureFileFilter().split(QStringLiteral(";;")));
    OpenPictureDialog1->setSizeGripEnabled(true);

    ColorDialog1 = new QColorDialog(this);
    ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
    ColorDialog1->setOption(QColorDialog::ShowAlphaChannel, false);
    // The custom colours are the dialog's for the whole run; they start white.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, QColor(0xFF, 0xFF, 0xFF));

    // FormCreate: files can be dropped here; the application's activation raises this window.
    setAcceptDrops(true);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    AppActivate();
            });

    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(ClientWidth, ClientHeight + menuHeight);
}

void TfrmSettings::createControls()
{
    auto *client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    Label1 = new QLabel(QStringLiteral("&Number of Tiles"), client);
    Label1->setGeometry(2, 2, 110, 13);

    speTiles = new SpinEdit(client);
    speTiles->setGeometry(2, 18, 103, 22);
    speTiles->setMinimum(2);
    speTiles->setMaximum(16777216);
    speTiles->setValue(512);
    Label1->setBuddy(speTiles);

    chkBlankTile = new QCheckBox(QStringLiteral("&Reserve Blank Tile"), client);
    chkBlankTile->setGeometry(2, 44, 111, 15);

    // The view shows the picture as the job will take it, so colours are picked from that.
    chkNearest = new QCheckBox(QStringLiteral("N&earest colours"), client);
    chkNearest->setGeometry(2, 62, 111, 15);
    connect(chkNearest, &QCheckBox::toggled, this, [this](bool checked) {
        m_vq.setNearestColors(checked);
        if (m_view)
            m_view->pbxImagePaint();
    });

    rgpMode = new QGroupBox(QStringLiteral("Tile &Mode"), client);
    rgpMode->setGeometry(120, 2, 205, 131);
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    // Items share the box's height below the caption evenly, one row each.
    const int captionHeight = 13;
    const int itemsHeight = rgpMode->height() - captionHeight - 5;
    const int itemHeight = itemsHeight / 4;
    const int itemTop = captionHeight + 1 + (itemsHeight % 4) / 2;
    for (int i = 0; i < 4; ++i) {
        rgpModeItems[i] = new QRadioButton(QString::fromLatin1(ModeCaptions[i]), rgpMode);
        rgpModeItems[i]->setGeometry(8, itemTop + i * itemHeight, rgpMode->width() - 10,
                                     itemHeight);
        m_modeGroup->addButton(rgpModeItems[i], i);
    }
    rgpModeItems[TileMode256]->setChecked(true);
    setModeTabStop();
    // The box's mnemonic would give the focus to the item that had it last, checked or not.
    rgpMode->installEventFilter(this);
    connect(m_modeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            setModeTabStop();
            rgpModeClick(id);
        }
    });

    Label2 = new QLabel(QStringLiteral("Number of &Colors/Palettes"), client);
    // Wider than drawn so that "Colors/" stays on the first line in this font.
    Label2->setGeometry(2, 81, 110, 26);
    Label2->setWordWrap(true);
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    speColors = new SpinEdit(client);
    speColors->setGeometry(2, 110, 59, 22);
    speColors->setMinimum(2);
    speColors->setMaximum(256);
    speColors->setValue(256);
    Label2->setBuddy(speColors);

    chkDither = new QCheckBox(QStringLiteral("&Dither"), client);
    chkDither->setGeometry(66, 114, 54, 13); // room for this style's larger box

    chkBackground = new QCheckBox(QStringLiteral("&Preserve Background Color"), client);
    chkBackground->setGeometry(0, 138, 157, 23);
    connect(chkBackground, &QCheckBox::toggled, this, [this] { chkBackgroundClick(); });

    btnColor = new QToolButton(client);
    btnColor->setText(QStringLiteral("Select Color"));
    btnColor->setGeometry(160, 138, 69, 23);
    btnColor->setCheckable(true);
    btnColor->setFocusPolicy(Qt::TabFocus); // Tab and Space reach it; a click leaves the focus
    btnColor->setEnabled(false);
    connect(btnColor, &QToolButton::clicked, this, [this] { speedButtonClicked(btnColor); });

    pnlColor = new ColorSwatch(client);
    pnlColor->setGeometry(234, 138, 23, 23);
    pnlColor->setColor(0);
    connect(pnlColor, &ColorSwatch::clicked, this, &TfrmSettings::pnlColorClick);

    btnEnhance = new QToolButton(client);
    btnEnhance->setText(QStringLiteral("Enhance Tiles"));
    btnEnhance->setGeometry(52, 168, 103, 23);
    btnEnhance->setCheckable(true);
    btnEnhance->setFocusPolicy(Qt::TabFocus);
    btnEnhance->setEnabled(false);
    connect(btnEnhance, &QToolButton::clicked, this, [this] { speedButtonClicked(btnEnhance); });

    btnReset = new QPushButton(QStringLiteral("Rese&t Enhancements"), client);
    btnReset->setGeometry(160, 168, 113, 23);
    btnReset->setEnabled(false);
    btnReset->setAutoDefault(true);
    connect(btnReset, &QPushButton::clicked, this, &TfrmSettings::btnResetClick);

    chkViewProgress = new QCheckBox(QStringLiteral("&View Image Progess"), client);
    chkViewProgress->setGeometry(104, 192, 119, 21);

    lblConsoleNote = new QLabel(client);
    lblConsoleNote->setGeometry(2, 194, 100, 62);
    lblConsoleNote->setWordWrap(true);
    lblConsoleNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    connect(speTiles, &SpinEdit::textChanged, this, &TfrmSettings::updateConsoleNote);

    btnGo = new QPushButton(QStringLiteral("&GO!"), client);
    btnGo->setGeometry(112, 214, 103, 41);
    btnGo->setEnabled(false);
    btnGo->setDefault(true);
    btnGo->setAutoDefault(true);
    connect(btnGo, &QPushButton::clicked, this, &TfrmSettings::btnGoClick);

    QWidget::setTabOrder(speTiles, chkBlankTile);
    QWidget::setTabOrder(chkBlankTile, chkNearest);
    QWidget *previous = chkNearest;
    for (QRadioButton *item : rgpModeItems) {
        QWidget::setTabOrder(previous, item);
        previous = item;
    }
    const QList<QWidget *> rest = {speColors,  chkDither, chkBackground,   btnColor, pnlColor,
                                   btnEnhance, btnReset,  chkViewProgress, btnGo};
    for (QWidget *w : rest) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// The mode items are one stop of the tab order, entered at the checked item; the arrow keys
// move within the group.
void TfrmSettings::setModeTabStop()
{
    const int checked = std::max(0, rgpModeItemIndex());
    for (int i = 0; i < 4; ++i)
        rgpModeItems[i]->setFocusPolicy(i == checked ? Qt::StrongFocus : Qt::ClickFocus);
}

// Where the condensed face is missing, a smaller size keeps the layout as drawn.
void TfrmSettings::fitFont()
{
    QFont fitted = font();
    for (int pixels = 11; pixels > 8; --pixels) {
        fitted.setPixelSize(pixels);
        if (captionsFit(centralWidget(), fitted))
            break;
    }
    if (fitted != font())
        setFont(fitted);
}

void TfrmSettings::createMenu()
{
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    itmOpen = mnuFile->addAction(QStringLiteral("&Open Image..."));
    itmOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(itmOpen, &QAction::triggered, this, &TfrmSettings::itmOpenClick);
    itmReopen = mnuFile->addAction(QStringLiteral("&Reopen"));
    itmReopen->setShortcut(QKeySequence(Qt::Key_F5));
    itmReopen->setEnabled(false);
    connect(itmReopen, &QAction::triggered, this, &TfrmSettings::itmReopenClick);
    mnuFile->addSeparator();
    // The enhancement levels, in the command line's --weights file.
    itmLoadLevels = mnuFile->addAction(QStringLiteral("&Load Enhancement Levels..."));
    itmLoadLevels->setEnabled(false);
    connect(itmLoadLevels, &QAction::triggered, this, &TfrmSettings::itmLoadLevelsClick);
    itmSaveLevels = mnuFile->addAction(QStringLiteral("&Save Enhancement Levels..."));
    itmSaveLevels->setEnabled(false);
    connect(itmSaveLevels, &QAction::triggered, this, &TfrmSettings::itmSaveLevelsClick);
    mnuFile->addSeparator();
    itmExit = mnuFile->addAction(QStringLiteral("E&xit"));
    // Not Ctrl+X, which cuts in the fields: a slip would end the program.
    itmExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(itmExit, &QAction::triggered, this, &TfrmSettings::itmExitClick);

    mnuTools = menuBar()->addMenu(QStringLiteral("T&ools"));
    itmRecommend = mnuTools->addAction(QStringLiteral("&Recommend # of Tiles..."));
    itmRecommend->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(itmRecommend, &QAction::triggered, this, &TfrmSettings::itmRecommendClick);
    // The whole menu, and with it its item's shortcut, waits for the first picture.
    mnuTools->menuAction()->setEnabled(false);
    itmRecommend->setEnabled(false);

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    itmAbout = mnuHelp->addAction(QStringLiteral("&About..."));
    connect(itmAbout, &QAction::triggered, this, &TfrmSettings::itmAboutClick);
}

void TfrmSettings::setWindows(TfrmView *view, TfrmProgress *progress, TfrmAbout *about)
{
    m_view = view;
    m_progress = progress;
    m_about = about;
    if (m_view) {
        m_view->setToolButtons(btnColor, btnEnhance);
        connect(m_view, &TfrmView::colorPicked, this, &TfrmSettings::colorPicked);
        // A zoomed view that now fits beside this window moves there again.
        connect(m_view, &TfrmView::zoomChanged, this, [this] {
            if (isVisible())
                placeBesideView();
        });
    }
    if (m_progress)
        connect(m_progress, &TfrmProgress::closed, this, &TfrmSettings::progressClosed);
}

int TfrmSettings::rgpModeItemIndex() const
{
    return m_modeGroup->checkedId();
}

void TfrmSettings::setRgpModeItemIndex(int index)
{
    if (index >= 0 && index < 4)
        rgpModeItems[index]->setChecked(true);
}

template <typename Command> void TfrmSettings::guarded(Command command)
{
    try {
        command();
    } catch (const std::exception &error) {
        showError(messageOf(error));
    }
}

void TfrmSettings::showError(const QString &message)
{
    QMessageBox::critical(isVisible() ? this : nullptr, applicationTitle(), message);
}

void TfrmSettings::bringToFront()
{
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

// ---------------------------------------------------------------------------------------------
// Opening pictures

void TfrmSettings::OpenImage(const QString &fileName)
{
    itmReopen->setEnabled(false);
    setCursor(Qt::WaitCursor);
    struct CursorGuard
    {
        QWidget *window;
        ~CursorGuard() { window->unsetCursor(); }
    } cursorGuard{this};

    m_view->setSideRoom(frameGeometry().width() + WindowGap);
    m_view->LoadImage(fileName);
    if (m_progress)
        m_progress->JobDone = false; // the last job's result went with the picture it was on
    btnEnhance->setChecked(false);
    speTiles->setMaximum(std::max(0, m_vq.VQSettings.ImageTileCount));
    if (speTiles->value() > speTiles->maximum())
        speTiles->setValue(speTiles->maximum());
    m_view->setCaption(QStringLiteral("BKW Image Viewer - ") + QFileInfo(fileName).fileName());
    m_view->show();
    placeBesideView();
    bringToFront();
    btnGo->setEnabled(true);
    btnReset->setEnabled(true);
    btnEnhance->setEnabled(true);
    btnColor->setEnabled(chkBackground->isChecked() || rgpModeItemIndex() < 2);
    m_lastFileName = fileName;
    if (m_progress)
        m_progress->setPictureFileName(fileName);
    OpenPictureDialog1->selectFile(fileName);
    mnuTools->menuAction()->setEnabled(true);
    itmRecommend->setEnabled(true);
    itmReopen->setEnabled(true);
    itmLoadLevels->setEnabled(true);
    itmSaveLevels->setEnabled(true);
    updateConsoleNote();
}

// This window left of a freshly opened picture's view, the two centred as a pair, where they
// would overlap and the screen has room for both. Before its first showing this window counts
// at the centred place that showing would give it.
void TfrmSettings::placeBesideView()
{
    const QScreen *scr = m_view->screen();
    if (!scr)
        return;
    const QRect mine =
        m_centred ? frameGeometry() : centredIn(scr->geometry(), frameGeometry().size());
    PairPlaces places;
    if (!placeSideBySide(mine, m_view->frameGeometry(), scr->availableGeometry(), &places))
        return;
    move(places.left.topLeft());
    m_view->move(places.right.topLeft());
    m_centred = true;
}

void TfrmSettings::itmOpenClick()
{
    guarded([this] {
        if (!m_lastFileName.isEmpty())
            OpenPictureDialog1->selectFile(m_lastFileName);
        if (OpenPictureDialog1->exec() != QDialog::Accepted)
            return;
        const QStringList files = OpenPictureDialog1->selectedFiles();
        if (!files.isEmpty())
            OpenImage(files.first());
    });
}

void TfrmSettings::itmReopenClick()
{
    guarded([this] { OpenImage(m_lastFileName); });
}

// The levels file of a picture: its name with ".weights" in place of its extension.
QString TfrmSettings::levelsFileName() const
{
    const QFileInfo picture(m_lastFileName);
    return picture.dir().filePath(picture.completeBaseName() + QStringLiteral(".weights"));
}

QString TfrmSettings::askLevelsFileName(QFileDialog::AcceptMode mode)
{
    const std::unique_ptr<QFileDialog> dialog(newFileDialog(
        this,
        mode == QFileDialog::AcceptOpen ? QStringLiteral("Load Enhancement Levels")
                                        : QStringLiteral("Save Enhancement Levels"),
        mode));
    dialog->setNameFilters({QStringLiteral("Enhancement levels (*.weights *.txt)"),
                            QStringLiteral("All Files (*)")});
    const QFileInfo proposed(levelsFileName());
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().first();
}

void TfrmSettings::itmLoadLevelsClick()
{
    guarded([this] {
        const QString fileName = askLevelsFileName(QFileDialog::AcceptOpen);
        if (fileName.isEmpty())
            return;
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            showError(QStringLiteral("Cannot read %1: %2.")
                          .arg(QDir::toNativeSeparators(fileName), file.errorString()));
            return;
        }
        const QByteArray bytes = file.readAll();
        TVQSettings &s = m_vq.VQSettings;
        const WeightsResult levels = parseWeights(std::string_view(bytes.constData(),
                                                                   size_t(bytes.size())),
                                                  s.TilesAcross, s.TilesDown);
        if (!levels.ok()) {
            showError(QStringLiteral("Cannot load the levels from %1: %2.")
                          .arg(QDir::toNativeSeparators(fileName),
                               QString::fromStdString(levels.error)));
            return;
        }
        s.TileWeights = levels.levels;
        m_view->pbxImagePaint();
    });
}

void TfrmSettings::itmSaveLevelsClick()
{
    guarded([this] {
        const QString fileName = askLevelsFileName(QFileDialog::AcceptSave);
        if (fileName.isEmpty())
            return;
        const TVQSettings &s = m_vq.VQSettings;
        const std::string text = formatWeights(s.TileWeights, s.TilesAcross, s.TilesDown);
        try {
            saveBytes(QFile::encodeName(fileName).toStdString(),
                      std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const SaveError &error) {
            showError(QString::fromLocal8Bit(error.message()));
        }
    });
}

void TfrmSettings::itmExitClick()
{
    close();
}

void TfrmSettings::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    event->ignore();
}

void TfrmSettings::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

// Only the first file of a drop is opened.
void TfrmSettings::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls())
        return;
    QString fileName;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile()) {
            fileName = url.toLocalFile();
            break;
        }
    }
    if (fileName.isEmpty())
        return;
    event->acceptProposedAction();
    guarded([this, &fileName] { OpenImage(fileName); });
}

// ---------------------------------------------------------------------------------------------
// Settings and tools

void TfrmSettings::rgpModeClick(int itemIndex)
{
    const bool sixteen = itemIndex < 2;
    if (sixteen && !m_sixteenShown) {
        // The 16-colour modes count palettes of 16 colours, and always keep the background
        // colour. The first time the colours are rounded up to palettes; after that each kind
        // of mode gets back its own last budget, and the 8-bit modes the user's own tick.
        m_colorsChoice = speColors->clamped(speColors->value());
        m_backgroundChoice = chkBackground->isChecked();
        speColors->setMinimum(1);
        speColors->setMaximum(16);
        speColors->setValue(m_palettesChoice > 0 ? m_palettesChoice : (m_colorsChoice + 15) / 16);
        chkBackground->setChecked(true);
    } else if (!sixteen && m_sixteenShown) {
        m_palettesChoice = speColors->clamped(speColors->value());
        speColors->setMinimum(2);
        speColors->setMaximum(256);
        speColors->setValue(m_colorsChoice);
        chkBackground->setChecked(m_backgroundChoice);
    }
    m_sixteenShown = sixteen;
    chkBackground->setEnabled(!sixteen);
    btnColor->setEnabled(chkBackground->isChecked() || sixteen);
    updateConsoleNote();
}

void TfrmSettings::updateConsoleNote()
{
    if (!lblConsoleNote)
        return;
    const TVQSettings &s = m_vq.VQSettings;
    if (s.ImageTileCount < 1 || rgpModeItemIndex() < 0) {
        lblConsoleNote->clear();
        return;
    }
    // The budget as the job will take it.
    const uint32_t tiles = uint32_t(std::clamp(speTiles->clamped(speTiles->value()), 2,
                                               std::max(2, s.ImageTileCount)));
    const QString note = consoleLimitNote(tiles, rgpModeItemIndex(), s.TilesAcross, s.TilesDown);
    lblConsoleNote->setText(note);
    lblConsoleNote->setToolTip(note);
}

void TfrmSettings::chkBackgroundClick()
{
    btnColor->setEnabled(btnGo->isEnabled() &&
                         (chkBackground->isChecked() || rgpModeItemIndex() < 2));
}

// The two tool buttons: at most one is down, and a down button goes up when clicked again. The
// other button is raised without running its handler.
void TfrmSettings::speedButtonClicked(QToolButton *button)
{
    QToolButton *other = button == btnColor ? btnEnhance : btnColor;
    if (button->isChecked())
        other->setChecked(false);
    if (button == btnColor)
        btnColorClick();
    else
        btnEnhanceClick();
}

void TfrmSettings::btnColorClick()
{
    if (btnColor->isChecked() && m_view)
        m_view->SetViewMode(vmImage);
}

void TfrmSettings::btnEnhanceClick()
{
    if (m_view)
        m_view->SetViewMode(btnEnhance->isChecked() ? vmEnhance : vmImage);
}

void TfrmSettings::btnResetClick()
{
    m_view->ResetEnhancements();
    m_view->pbxImagePaint();
}

void TfrmSettings::pnlColorClick()
{
    ColorDialog1->setCurrentColor(toQColor(pnlColor->color()));
    if (!btnColor->isEnabled())
        return;
    if (ColorDialog1->exec() == QDialog::Accepted)
        pnlColor->setColor(toColorValue(ColorDialog1->currentColor()));
}

void TfrmSettings::colorPicked(uint32_t colorValue)
{
    pnlColor->setColor(colorValue);
    bringToFront();
}

void TfrmSettings::itmRecommendClick()
{
    guarded([this] {
        // The picture as opened, as the command line's --recommend measures it, also after a
        // job has rendered its result over the picture.
        const uint32_t n = m_vq.RecommendLoadedTileCount();
        const QString text = QStringLiteral("Quillmarsh say, \"Use ") + QString::number(n) +
                             (n == 1 ? QStringLiteral(" tile") : QStringLiteral(" tiles")) +
                             QStringLiteral(" to render this image.\"");
        QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text,
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        if (box.exec() == QMessageBox::Ok)
            speTiles->setValue(
                int(std::min<uint32_t>(n, uint32_t(std::numeric_limits<int>::max()))));
    });
}

void TfrmSettings::itmAboutClick()
{
    if (m_about)
        m_about->exec();
}

// ---------------------------------------------------------------------------------------------
// The job

void TfrmSettings::btnGoClick()
{
    const int mode = rgpModeItemIndex();
    if (mode < 0 || !isTileModeAccepted(uint8_t(mode))) {
        QMessageBox box(QMessageBox::NoIcon, applicationTitle(),
                        QString::fromLatin1(RefusedModeText), QMessageBox::Ok, this);
        box.exec();
        return;
    }
    if (!m_view || !m_progress)
        return;

    // The budgets as leaving their fields would leave them: GO by Enter keeps the focus there.
    for (SpinEdit *spin : {speTiles, speColors})
        spin->settle();

    // Read before the window is disabled: a child of a disabled window reports itself disabled,
    // and btnColor's enabled state is what says the background colour is in use.
    JobSettings settings;
    settings.numTiles = uint32_t(std::max(0, speTiles->value()));
    settings.reserveBlank = chkBlankTile->isChecked();
    settings.tileMode = uint8_t(mode);
    settings.numColors = uint32_t(std::max(0, speColors->value()));
    settings.dither = chkDither->isChecked();
    settings.nearestColors = chkNearest->isChecked();
    settings.preserveBackground = btnColor->isEnabled();
    settings.backgroundColor = backgroundOfColorValue(pnlColor->color());

    TfrmProgress &progress = *m_progress;
    setEnabled(false);
    hide();
    progress.setStatusText(QStringLiteral("Initializing..."));
    progress.fraTiles1->setPreviewHeight(0);
    progress.btnCancel->setText(QStringLiteral("Cancel"));
    progress.JobDone = false;
    progress.mnuSave->setEnabled(false);
    progress.mnuSave->menuAction()->setEnabled(false);
    progress.ProgressBar1->setMaximum(PassProgress::Maximum);
    progress.ProgressBar1->setValue(0);
    progress.showNormal();
    // Beside the view rather than over it, where the screen has room: the view shows the job.
    if (m_view->isVisible() && !m_view->isMinimized()) {
        QRect place;
        if (const QScreen *scr = m_view->screen();
            scr && placeBeside(progress.frameGeometry(), m_view->frameGeometry(),
                               scr->availableGeometry(), &place))
            progress.move(place.topLeft());
    }

    WindowJobObserver observer(m_vq, *this, *m_view, progress);
    try {
        RunConversionJob(m_vq, settings, observer);
    } catch (const std::exception &error) {
        showError(messageOf(error)); // a phase that failed, for want of memory most likely
    }
    // However the job ended, the user is left a window to act on: the finished job's progress
    // window, or this one with the picture as it was.
    if (progress.JobDone) {
        if (!progress.isVisible())
            progress.show();
    } else if (!isVisible() || !isEnabled()) {
        progress.hide();
        setEnabled(true);
        show();
        m_view->SetViewMode(vmImage);
    }
}

void TfrmSettings::progressClosed()
{
    setVisible(true);
    setEnabled(true);
}

// ---------------------------------------------------------------------------------------------
// Window events

void TfrmSettings::AppActivate()
{
    if (isVisible() && IsActive)
        bringToFront();
    IsActive = true;
}

void TfrmSettings::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        IsActive = isActiveWindow(); // FormActivate, FormDeactivate
    QMainWindow::changeEvent(event);
}

bool TfrmSettings::confirmExit()
{
    QStringList lost;
    const std::vector<uint8_t> &levels = m_vq.VQSettings.TileWeights;
    if (std::any_of(levels.begin(), levels.end(), [](uint8_t level) { return level != 0; }))
        lost << QStringLiteral("the painted enhancement levels");
    if (m_progress && m_progress->JobDone && m_progress->SavedMask < 7)
        lost << QStringLiteral("the unsaved result of the last job");
    if (lost.isEmpty())
        return true;
    QString text = QStringLiteral("Exiting loses ") + lost.join(QStringLiteral(" and ")) +
                   QStringLiteral(". Exit anyway?");
    QMessageBox box(QMessageBox::Question, applicationTitle(), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TfrmSettings::closeEvent(QCloseEvent *event)
{
    if (!confirmExit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}

void TfrmSettings::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *screen = this->screen())
        move(centredIn(screen->geometry(), frameGeometry().size()).topLeft());
}

bool TfrmSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == rgpMode && event->type() == QEvent::Shortcut) {
        if (QRadioButton *item = rgpModeItems[std::max(0, rgpModeItemIndex())]; item->isEnabled())
            item->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// GO is the window's default button: Enter anywhere that does not use it itself presses GO.
void TfrmSettings::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (btnGo->isEnabled() && btnGo->isVisible()) {
            event->accept();
            btnGo->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}
