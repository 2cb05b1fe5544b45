// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The settings window and the program around it: the start state, opening pictures by every
// route, the budget and mode rules, the tools, the recommendation, and whole jobs through GO
// with the user's stop answers, checked against the reference results.

#include "engine/job.h"
#include "engine/vectorquant.h"
#include "forms/about.h"
#include "forms/progress.h"
#include "forms/settings.h"
#include "forms/spinedit.h"
#include "forms/startup.h"
#include "forms/view.h"
#include "output/outputs.h"
#include "platform/pictureloader.h"
#include "tests/picturepsnr.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Runs the program's real windows through clicks, keys, drops and direct calls, then reads the
// results back from the widgets, from the engine's VQSettings and from saved output files. init()
// builds a new set of windows and a new temporary directory before each test row, and cleanup()
// drops both, so nothing carries over between rows. Dialogs and jobs block inside the call that
// starts them, so whatever has to happen meanwhile is queued as a timer beforehand: ModalAnswer
// for dialogs, and runJob() for status sampling and the stop question. Expected values come from
// fixed numbers, from the engine run directly, from reference files or from the command line
// program.
const QString VectorsDir = QStringLiteral(BKW_VECTORS_DIR);

// What a message box showed before it was answered.
struct BoxSeen
{
    // Stays false when no message box turned up, in which case the other fields hold just their
    // defaults. Tests check it before they compare the rest.
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next modal widget from a timer polling inside its event loop (also from inside
// the job's pumping): a message box by the given button, anything else by the action.
class ModalAnswer
{
public:
    // The box is read before it is answered, because the answer ends its event loop and the caller
    // may then destroy it. Pass seen when the contents matter; it has to outlive this object.
    explicit ModalAnswer(QMessageBox::StandardButton answer, BoxSeen *seen = nullptr)
    {
        start([answer, seen](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            // Returning false leaves the timer running, so a modal window of another kind is
            // passed over and the wait goes on.
            if (!box)
                return false;
            if (seen) {
                seen->shown = true;
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->icon = box->icon();
                seen->buttons = box->standardButtons();
            }
            // button() gives null when the box does not offer the wanted answer. Rejecting it then
            // keeps the test from hanging in the box's loop, and the comparison of buttons or
            // results shows the mismatch.
            if (QAbstractButton *button = box->button(answer))
                button->click();
            else
                box->reject();
            return true;
        });
    }
    // The action gets the visible modal widget and returns true once it has dealt with it. It has
    // to close the widget itself, or the call that opened it does not return.
    explicit ModalAnswer(std::function<bool(QWidget *)> action) { start(std::move(action)); }
    // The timer's handler holds a pointer to this object, so the two must go together. Deleting it
    // also ends the polling of an answer that was not needed, which could otherwise hit a later
    // dialog.
    ~ModalAnswer() { delete m_timer; }

    bool answered() const { return m_answered; }

private:
    // Both constructors end here. The object must be built before the call that opens the dialog,
    // since that call blocks until the dialog is closed.
    void start(std::function<bool(QWidget *)> action)
    {
        m_timer = new QTimer;
        m_timer->setInterval(5);
        // The connection has no receiver object and lives as long as the timer does. The action is
        // copied into the handler, so the caller's function object need not survive.
        QObject::connect(m_timer, &QTimer::timeout, [this, action] {
            QWidget *modal = QApplication::activeModalWidget();
            // A dialog can be registered as modal shortly before it is on screen. Waiting for
            // visibility means it is answered when it is fully set up.
            if (!modal || !modal->isVisible())
                return;
            if (action(modal)) {
                m_answered = true;
                // One object answers one dialog. A second dialog needs a second ModalAnswer, and a
                // finished one can stay in scope without disturbing it.
                m_timer->stop();
            }
        });
        m_timer->start();
    }

    QTimer *m_timer = nullptr;
    bool m_answered = false;
};

// A picture of across x down cells with a different colour in each cell and some texture
// inside, so that every job has work to do.
QString writePicture(const QString &dir, const QString &name, int across, int down)
{
    // A cell is 8 x 8 pixels, the size of one tile. 6 x 4 cells therefore make a 48 x 32 picture
    // that loads as 24 tiles.
    QImage image(across * 8, down * 8, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Cells are numbered row by row. In a picture 6 cells wide, pixel (17, 9) is in column
            // 2 of row 1, so its cell is 1 * 6 + 2 = 8.
            const int cell = (y / 8) * across + x / 8;
            // The cell number sets the base colour, and x and y add the texture. Channels wrap at
            // 256: red of cell 7 at x = 56 is 7 * 37 + 56 * 5 = 539, stored as 27.
            image.setPixel(x, y,
                           qRgb((cell * 37 + x * 5) & 0xFF, (cell * 91 + y * 7) & 0xFF,
                                (cell * 53 + (x ^ y) * 3) & 0xFF));
        }
    const QString path = QDir(dir).filePath(name);
    // The format follows the file suffix. QVERIFY cannot be used in a function that returns a
    // value, so a failed write ends the whole run through qFatal.
    if (!image.save(path))
        qFatal("cannot write the test picture %s", qPrintable(path));
    return path;
}

// The file exists and can be read but holds plain text, so opening it as a picture fails on its
// contents and not on its name or absence.
QString writeGarbage(const QString &dir, const QString &name)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("this is no picture");
    return path;
}

// Plays a whole drag on the target: enter, move, drop. sendEvent() is synchronous, so the drop has
// been handled completely on return, including an error box it raised; arm a ModalAnswer first if
// one is expected. A failed check in here returns from this helper alone, and the calling test
// runs on.
void sendDrop(QWidget *target, const QStringList &files)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &f : files)
        urls << QUrl::fromLocalFile(f);
    data.setUrls(urls);
    const QPoint pos(20, 60);
    // The events keep a pointer to the mime data and do not copy it, so data has to live until the
    // drop has been delivered.
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

// The width a check box or radio button needs to show its whole caption: box, gap and text.
int checkCaptionWidth(const QWidget *w, QString caption, bool radio)
{
    // The ampersand marks the shortcut letter and is not drawn, so it must not count towards the
    // width.
    caption.remove(u'&');
    const QStyle *style = w->style();
    // Box size and gap come from the current style, and styles can give radio buttons other
    // metrics than check boxes.
    const int box = style->pixelMetric(
        radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, w);
    const int gap = style->pixelMetric(
        radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
    return box + gap + QFontMetrics(w->font()).horizontalAdvance(caption);
}

// selectFile() leaves the name field alone while it has the focus, as it has in a shown dialog.
void typeFileName(QFileDialog *dialog, const QString &path)
{
    // The name belongs to the line edit inside Qt's own file dialog. A native dialog of the
    // platform has no such child, and the check below then fails.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(path);
}

// A file that cannot be opened gives the same empty array as an empty file. Two missing files
// would compare equal, so callers check that one side is not empty before they compare contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The largest pass number among the status texts seen while the job pumped.
int highestPass(const QStringList &texts)
{
    // Zero stands for no pass text seen at all, which the stop tests use to tell that a job ended
    // inside its first pass.
    int highest = 0;
    for (const QString &t : texts) {
        // The number starts 6 characters after the match and runs to the next space: "Pass: 12
        // ..." gives 12. Texts without the marker, such as the final one, are skipped.
        const int at = t.indexOf(QStringLiteral("Pass: "));
        if (at >= 0)
            highest = std::max(highest, t.mid(at + 6).section(u' ', 0, 0).toInt());
    }
    return highest;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowsOfTheProgram();
    void startState();
    void controlBounds_data();
    void controlBounds();
    void tabOrder();
    void tabEntersModeAtCheckedItem();
    void menu();
    void modeMnemonicFocusesCheckedItem();
    void openImage();
    void tileBudgetOnOpen_data();
    void tileBudgetOnOpen();
    void consoleLimitsNote_data();
    void consoleLimitsNote();
    void failedOpenAfterSuccess();
    void commandLine();
    void mainRoutine();
    void openDialog();
    void completionListClosesWithTheOpenDialog();
    void dropOpensFirstFile();
    void modeSwitches_data();
    void modeSwitches();
    void modeAndBackgroundEnableColorTool();
    void backgroundTickAcrossModes();
    void speedButtons();
    void colorSwatch();
    void colorPickedFromView();
    void recommendation_data();
    void recommendation();
    void recommendationMeasuresThePictureAsOpened_data();
    void recommendationMeasuresThePictureAsOpened();
    void goRuns16ColorModes_data();
    void goRuns16ColorModes();
    void goJobMatchesReference_data();
    void goJobMatchesReference();
    void doneStatusShowsPsnr();
    void nearestColorsReachTheJob();
    void goByEnterUsesClampedBudget();
    void emptyTileFieldTakesBackItsValue();
    void stopAnswers_data();
    void stopAnswers();
    void noBetweenPassesAndMap();
    void secondGoWithoutReopening();
    void goAfterGoMatchesCommandLine_data();
    void goAfterGoMatchesCommandLine();
    void windowsSideBySide_data();
    void windowsSideBySide();
    void zoomFitsBesideTheSettingsWindow();
    void reopenAfterJob();
    void levelsFile();
    void closingEndsProgram();
    void exitAsksBeforeLosingWork_data();
    void exitAsksBeforeLosingWork();
    void spinEditRules_data();
    void spinEditRules();
    void spinEditKeys();
    void screenshots();

private:
    // Null outside a running test, and also in mainRoutine(), which gives this set up early. The
    // accessors below dereference it and must not be called then.
    std::unique_ptr<BrickweaveWindows> m_windows;
    std::unique_ptr<QTemporaryDir> m_dir;
    TfrmSettings *settings() { return m_windows->frmSettings; }
    TfrmView *view() { return m_windows->frmView; }
    TfrmProgress *progress() { return m_windows->frmProgress; }
    // Files go into the test's own directory and vanish with it. Using a name twice in one test
    // overwrites the first picture.
    QString picture(const QString &name, int across, int down)
    {
        return writePicture(m_dir->path(), name, across, down);
    }
    // Runs GO with the stop question answered as given during the first tile pass (NoButton:
    // never asked); returns the status texts seen while the job pumped.
    QStringList runJob(QMessageBox::StandardButton stopAnswer = QMessageBox::NoButton,
                       BoxSeen *seen = nullptr);
    // What a dropped job leaves: the settings window back and the picture as it was loaded.
    void verifyJobDropped(const std::vector<TVQTile> &loaded);
};

void TestSettings::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("Brickweave"));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The previous set is already gone at this point because cleanup() ran, so a test starts with
    // a single set of windows.
    m_windows = std::make_unique<BrickweaveWindows>();
    settings()->show();
    // Focus, geometry and painting can be relied on only once the window system has really shown
    // the window, so the tests start after that.
    QVERIFY(QTest::qWaitForWindowExposed(settings()));
}

void TestSettings::cleanup()
{
    // The windows go first, so the directory is removed when none of them is left that could still
    // use a file in it.
    m_windows.reset();
    m_dir.reset();
}

// The click on GO returns when the job has ended, so all that should happen during the job is set
// up before it. Everything here is a timer that fires while the job pumps events.
QStringList TestSettings::runJob(QMessageBox::StandardButton stopAnswer, BoxSeen *seen)
{
    QStringList texts;
    QTimer sampler; // a zero timer runs at every pumping step of the job
    sampler.setInterval(0);
    connect(&sampler, &QTimer::timeout, [this, &texts] {
        // A text is stored only when it differs from the last one, since the timer fires far more
        // often than the label changes. Texts replaced between two pumping steps are missed.
        const QString t = progress()->lblStatus->text();
        if (texts.isEmpty() || texts.last() != t)
            texts << t;
    });
    sampler.start();
    // Declared outside the condition so that it outlives the click on GO. Without a stop answer it
    // stays null and nothing polls for dialogs.
    std::unique_ptr<ModalAnswer> answer;
    bool asked = false;
    if (stopAnswer != QMessageBox::NoButton) {
        answer = std::make_unique<ModalAnswer>(stopAnswer, seen);
        // Fires at the first pumping step, which is why the question comes up during the first
        // tile pass. The progress window is the context object, so the call is dropped if that
        // window goes away.
        QTimer::singleShot(0, progress(), [this, &asked] {
            // A stop makes sense only while a job is running. If the window is hidden or the job
            // is over, asked stays false and the warning below reports it.
            if (!progress()->JobDone && progress()->isVisible()) {
                asked = true;
                // This click does not return until the question is closed. The answer timer set up
                // above keeps firing inside the question's own loop and presses the button.
                progress()->btnCancel->click();
            }
        });
    }
    settings()->btnGo->click();
    sampler.stop();
    if (stopAnswer != QMessageBox::NoButton) {
        // Warns and does not fail, because this function returns a value. The caller notices
        // through its BoxSeen, whose shown flag is still false.
        if (!asked || !answer->answered())
            qWarning("the stop question was not asked during the job");
    }
    return texts;
}

// Pass a copy of ImageTiles taken before the job. The checks record failures but return from this
// helper alone, so a caller continues after a failed one.
void TestSettings::verifyJobDropped(const std::vector<TVQTile> &loaded)
{
    QVERIFY(settings()->isVisible());
    QVERIFY(settings()->isEnabled());
    QVERIFY(!progress()->isVisible());
    // A dropped job must not look finished: the Save menu stays disabled, so a half-made result
    // cannot be written out.
    QVERIFY(!progress()->JobDone);
    QVERIFY(!progress()->mnuSave->menuAction()->isEnabled());
    QCOMPARE(view()->ViewMode(), vmImage);
    // Compares the complete tile list. Finished jobs leave changed tiles behind, so equality shows
    // that the drop put the loaded picture back.
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == loaded);
}

void TestSettings::windowsOfTheProgram()
{
    // The casts give the list one element type, which the four different window classes would not
    // yield by themselves.
    for (QWidget *w :
         {static_cast<QWidget *>(settings()), static_cast<QWidget *>(view()),
          static_cast<QWidget *>(progress()), static_cast<QWidget *>(m_windows->frmAbout)}) {
        QVERIFY(w->isWindow());
        // A window with a parent would stay on top of it and share its taskbar entry. These stand
        // by themselves.
        QVERIFY(!w->parentWidget());
    }
    QVERIFY(!view()->isVisible());
    QVERIFY(!progress()->isVisible());
    QVERIFY(!m_windows->frmAbout->isVisible());
    QCOMPARE(view()->ViewMode(), vmNone);

    // The view was handed the tool buttons: with Enhance Tiles down, a press paints a level.
    settings()->OpenImage(picture("p.png", 4, 3));
    settings()->btnEnhance->click();
    QCOMPARE(view()->ViewMode(), vmEnhance);
    // The point lies in column 9 / 8 = 1 of the first row, so tile 1 gets the level. The handler
    // is called directly, without a real mouse event.
    view()->pbxImageMouseDown(Qt::LeftButton, QPoint(9, 1));
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[1]), 1);
}

void TestSettings::startState()
{
    TfrmSettings *s = settings();
    QCOMPARE(s->windowTitle(), QStringLiteral("Brickweave Settings"));
    QCOMPARE(s->centralWidget()->size(), QSize(327, 260));
    QCOMPARE(s->minimumSize(), s->maximumSize());
    QVERIFY(!(s->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(s->windowFlags() & Qt::WindowMinimizeButtonHint);

    QCOMPARE(s->speTiles->value(), 512);
    QCOMPARE(s->speTiles->minimum(), 2);
    QCOMPARE(s->speTiles->maximum(), 16777216);
    QCOMPARE(s->speColors->value(), 256);
    QCOMPARE(s->speColors->minimum(), 2);
    QCOMPARE(s->speColors->maximum(), 256);
    QCOMPARE(s->rgpModeItemIndex(), 2);
    QCOMPARE(s->rgpMode->title(), QStringLiteral("Tile &Mode"));
    const QStringList modes = {"16 Colors (4-bit), 16 Palettes (slow)",
                               "16 Colors (4-bit), 16 Palettes (fast)", "256 Colors (8-bit)",
                               "256 Colors w/ Rotation and Scaling"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(s->rgpModeItems[i]->text(), modes[i]);
        QVERIFY2(s->rgpModeItems[i]->geometry().right() < s->rgpMode->width(),
                 qPrintable(modes[i]));
        QVERIFY2(checkCaptionWidth(s->rgpModeItems[i], modes[i], true) <=
                     s->rgpModeItems[i]->width(),
                 qPrintable(modes[i]));
    }
    for (QCheckBox *c :
         {s->chkBlankTile, s->chkNearest, s->chkDither, s->chkBackground, s->chkViewProgress}) {
        QVERIFY2(!c->isChecked(), qPrintable(c->text()));
        QVERIFY2(c->isEnabled(), qPrintable(c->text()));
    }
    QCOMPARE(s->pnlColor->color(), 0u);
    QVERIFY(s->pnlColor->focusPolicy() & Qt::TabFocus);

    for (QWidget *w :
         std::initializer_list<QWidget *>{s->btnGo, s->btnReset, s->btnColor, s->btnEnhance})
        QVERIFY2(!w->isEnabled(), w->metaObject()->className());
    QVERIFY(!s->btnColor->isChecked());
    QVERIFY(!s->btnEnhance->isChecked());
    QVERIFY(s->btnColor->isCheckable() && s->btnEnhance->isCheckable());
    QVERIFY(s->btnGo->isDefault());
    QVERIFY(!s->mnuTools->menuAction()->isEnabled());
    QVERIFY(!s->itmRecommend->isEnabled());
    QVERIFY(!s->itmReopen->isEnabled());
    QVERIFY(s->itmOpen->isEnabled());
    QVERIFY(s->itmAbout->isEnabled());
    QCOMPARE(s->Label1->buddy(), static_cast<QWidget *>(s->speTiles));
    QCOMPARE(s->Label2->buddy(), static_cast<QWidget *>(s->speColors));
    QVERIFY(s->Label2->wordWrap());
    // The custom colours of the colour dialog start white.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        QCOMPARE(QColorDialog::customColor(i), QColor(255, 255, 255));
}

void TestSettings::controlBounds_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("bounds");
    QTest::newRow("speTiles") << "speTiles"
                              << "" << QRect(2, 18, 103, 22);
    QTest::newRow("chkBlankTile") << "chkBlankTile"
                                  << "&Reserve Blank Tile" << QRect(2, 44, 111, 15);
    QTest::newRow("chkNearest") << "chkNearest"
                                << "N&earest colours" << QRect(2, 62, 111, 15);
    QTest::newRow("rgpMode") << "rgpMode"
                             << "Tile &Mode" << QRect(120, 2, 205, 131);
    QTest::newRow("Label2") << "Label2"
                            << "Number of &Colors/Palettes"
                            << QRect(2, 81, 110, 26); // widened for the font
    QTest::newRow("speColors") << "speColors"
                               << "" << QRect(2, 110, 59, 22);
    QTest::newRow("chkDither") << "chkDither"
                               << "&Dither" << QRect(66, 114, 54, 13); // widened for the font
    QTest::newRow("chkBackground") << "chkBackground"
                                   << "&Preserve Background Color" << QRect(0, 138, 157, 23);
    QTest::newRow("btnColor") << "btnColor"
                              << "Select Color" << QRect(160, 138, 69, 23);
    QTest::newRow("pnlColor") << "pnlColor"
                              << "" << QRect(234, 138, 23, 23);
    QTest::newRow("btnEnhance") << "btnEnhance"
                                << "Enhance Tiles" << QRect(52, 168, 103, 23);
    QTest::newRow("btnReset") << "btnReset"
                              << "Rese&t Enhancements" << QRect(160, 168, 113, 23);
    QTest::newRow("chkViewProgress") << "chkViewProgress"
                                     << "&View Image Progess" << QRect(104, 192, 119, 21);
    QTest::newRow("btnGo") << "btnGo"
                           << "&GO!" << QRect(112, 214, 103, 41);
}

void TestSettings::controlBounds()
{
    QFETCH(QString, control);
    QFETCH(QString, caption);
    QFETCH(QRect, bounds);
    TfrmSettings *s = settings();
    const QMap<QString, QWidget *> controls = {{"speTiles", s->speTiles},
                                               {"chkBlankTile", s->chkBlankTile},
                                               {"chkNearest", s->chkNearest},
                                               {"rgpMode", s->rgpMode},
                                               {"Label2", s->Label2},
                                               {"speColors", s->speColors},
                                               {"chkDither", s->chkDither},
                                               {"chkBackground", s->chkBackground},
                                               {"btnColor", s->btnColor},
                                               {"pnlColor", s->pnlColor},
                                               {"btnEnhance", s->btnEnhance},
                                               {"btnReset", s->btnReset},
                                               {"chkViewProgress", s->chkViewProgress},
                                               {"btnGo", s->btnGo}};
    QWidget *w = controls.value(control);
    QVERIFY(w);
    QCOMPARE(w->geometry(), bounds);
    QString text;
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        text = b->text();
    else if (auto *l = qobject_cast<QLabel *>(w))
        text = l->text();
    else if (auto *g = qobject_cast<QGroupBox *>(w))
        text = g->title();
    QCOMPARE(text, caption);
    // Every caption fits its control in the window's font.
    if (qobject_cast<QCheckBox *>(w)) {
        QVERIFY2(checkCaptionWidth(w, caption, false) <= bounds.width(), qPrintable(caption));
    } else if (qobject_cast<QAbstractButton *>(w)) {
        QString shown = caption;
        shown.remove(u'&');
        QVERIFY2(QFontMetrics(w->font()).horizontalAdvance(shown) + 4 <= bounds.width(),
                 qPrintable(shown));
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        QVERIFY2(label->heightForWidth(bounds.width()) <= bounds.height(), qPrintable(caption));
    }
}

void TestSettings::tabOrder()
{
    TfrmSettings *s = settings();
    const QList<QWidget *> expected = {s->speTiles,
                                       s->chkBlankTile,
                                       s->chkNearest,
                                       s->rgpModeItems[0],
                                       s->rgpModeItems[1],
                                       s->rgpModeItems[2],
                                       s->rgpModeItems[3],
                                       s->speColors,
                                       s->chkDither,
                                       s->chkBackground,
                                       s->btnColor,
                                       s->pnlColor,
                                       s->btnEnhance,
                                       s->btnReset,
                                       s->chkViewProgress,
                                       s->btnGo};
    QList<QWidget *> chain;
    QWidget *w = s->speTiles;
    do {
        if (expected.contains(w) && !chain.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != s->speTiles);
    QCOMPARE(chain, expected);
    // Tab reaches the two tools once they are enabled, and Space works them; a click on one
    // leaves the focus where it was.
    QCOMPARE(s->btnColor->focusPolicy(), Qt::TabFocus);
    QCOMPARE(s->btnEnhance->focusPolicy(), Qt::TabFocus);
    s->OpenImage(picture("p.png", 2, 2));
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->chkBackground->setFocus();
    QVERIFY(QTest::qWaitFor([s] { return s->chkBackground->hasFocus(); }));
    s->chkBackground->click();
    QVERIFY(s->btnColor->isEnabled());
    QTest::keyClick(s->chkBackground, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(s->btnColor));
    QTest::keyClick(s->btnColor, Qt::Key_Space);
    QVERIFY(s->btnColor->isChecked());
    QTest::keyClick(s->btnColor, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(s->pnlColor));
    QTest::keyClick(s->pnlColor, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(s->btnEnhance));
    QTest::keyClick(s->btnEnhance, Qt::Key_Space);
    QVERIFY(s->btnEnhance->isChecked());
    QVERIFY(!s->btnColor->isChecked());
    QCOMPARE(view()->ViewMode(), vmEnhance);
}

// Tab enters the tile modes at the checked item and leaves them at once, so that Space there
// changes nothing; Shift+Tab comes back to the same item.
void TestSettings::tabEntersModeAtCheckedItem()
{
    TfrmSettings *s = settings();
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    for (const int mode : {2, 3, 0}) {
        s->setRgpModeItemIndex(mode);
        s->chkNearest->setFocus();
        QVERIFY(QTest::qWaitFor([s] { return s->chkNearest->hasFocus(); }));
        QTest::keyClick(s->chkNearest, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s->rgpModeItems[mode]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(s->rgpModeItemIndex(), mode);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(s->speColors));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), s->rgpModeItems[mode]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(s->chkNearest));
    }
    QVERIFY(!s->chkNearest->isChecked());
}

// Alt+M (Tile &Mode) always lands on the checked item, from anywhere in the window, also
// after another item had the focus last (the group's own rule went back to that one).
void TestSettings::modeMnemonicFocusesCheckedItem()
{
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 2, 2));
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    for (const int mode : {2, 0, 3, 1}) {
        s->setRgpModeItemIndex(mode);
        for (QWidget *w : QList<QWidget *>{s->speTiles, s->chkDither, s->pnlColor, s->btnGo,
                                           s->rgpModeItems[mode]}) {
            w->setFocus();
            QVERIFY(QTest::qWaitFor([w] { return w->hasFocus(); }));
            QTest::keyClick(w, Qt::Key_M, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), s->rgpModeItems[mode]);
        }
    }
}

void TestSettings::menu()
{
    TfrmSettings *s = settings();
    QCOMPARE(s->mnuFile->title(), QStringLiteral("&File"));
    QCOMPARE(s->mnuTools->title(), QStringLiteral("T&ools"));
    QCOMPARE(s->mnuHelp->title(), QStringLiteral("&Help"));
    const QList<QAction *> file = s->mnuFile->actions();
    QCOMPARE(file.size(), 7);
    QCOMPARE(file[0], s->itmOpen);
    QCOMPARE(file[1], s->itmReopen);
    QVERIFY(file[2]->isSeparator());
    QCOMPARE(file[3], s->itmLoadLevels);
    QCOMPARE(file[4], s->itmSaveLevels);
    QVERIFY(file[5]->isSeparator());
    QCOMPARE(file[6], s->itmExit);
    QVERIFY(!s->itmLoadLevels->isEnabled() && !s->itmSaveLevels->isEnabled());
    QCOMPARE(s->itmOpen->text(), QStringLiteral("&Open Image..."));
    QCOMPARE(s->itmOpen->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(s->itmReopen->text(), QStringLiteral("&Reopen"));
    QCOMPARE(s->itmReopen->shortcut(), QKeySequence(QStringLiteral("F5")));
    QCOMPARE(s->itmExit->text(), QStringLiteral("E&xit"));
    QCOMPARE(s->itmExit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QCOMPARE(s->itmRecommend->text(), QStringLiteral("&Recommend # of Tiles..."));
    QCOMPARE(s->itmRecommend->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
    QCOMPARE(s->itmAbout->text(), QStringLiteral("&About..."));
    QVERIFY(s->itmAbout->shortcut().isEmpty());

    // Help, About shows the about box modally.
    ModalAnswer ok([this](QWidget *modal) {
        if (modal != m_windows->frmAbout)
            return false;
        m_windows->frmAbout->btnOK->click();
        return true;
    });
    s->itmAbout->trigger();
    QVERIFY(ok.answered());
}

// Follows one successful open through the title, the view, the controls and the engine, then opens
// the picture again with each tool button down.
void TestSettings::openImage()
{
    TfrmSettings *s = settings();
    const QString path = picture("small picture.png", 6, 4);
    s->OpenImage(path);
    // The title carries the bare file name, while lastFileName() keeps the full path that Reopen
    // needs. The space in the name checks that it survives.
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - small picture.png"));
    QVERIFY(view()->isVisible());
    QCOMPARE(view()->ViewMode(), vmImage);
    QCOMPARE(m_windows->vq().VQSettings.ImageTileCount, 24);
    for (QWidget *w : std::initializer_list<QWidget *>{s->btnGo, s->btnReset, s->btnEnhance})
        QVERIFY(w->isEnabled());
    QVERIFY(!s->btnColor->isEnabled()); // background not kept, 256-colour mode
    QVERIFY(s->mnuTools->menuAction()->isEnabled());
    QVERIFY(s->itmRecommend->isEnabled());
    QVERIFY(s->itmReopen->isEnabled());
    QCOMPARE(s->lastFileName(), path);
    // Whatever cursor was shown during loading has to be gone again afterwards.
    QCOMPARE(s->cursor().shape(), Qt::ArrowCursor);

    // Opening again raises Enhance Tiles without its handler and keeps Select Color down.
    s->chkBackground->click();
    QVERIFY(s->btnColor->isEnabled());
    s->btnEnhance->click();
    QCOMPARE(view()->ViewMode(), vmEnhance);
    s->OpenImage(path);
    QVERIFY(!s->btnEnhance->isChecked());
    // The button is raised in code, without a click, so the view must be set back to the picture
    // separately. This catches a button that is up while the view is still painting levels.
    QCOMPARE(view()->ViewMode(), vmImage);
    s->btnColor->click();
    s->OpenImage(path);
    QVERIFY(s->btnColor->isChecked());
}

// The budget after opening is the smaller of the previous value and the cell count, but not below
// the field's minimum of 2.
void TestSettings::tileBudgetOnOpen_data()
{
    QTest::addColumn<int>("across");
    QTest::addColumn<int>("down");
    QTest::addColumn<int>("value");
    QTest::newRow("600 cells keep 512") << 30 << 20 << 512;
    // 20 x 15 cells are 300 tiles, fewer than the 512 from the start, so the value comes down with
    // the maximum.
    QTest::newRow("300 cells lower it") << 20 << 15 << 300;
    QTest::newRow("512 cells exactly") << 32 << 16 << 512;
    QTest::newRow("one cell") << 1 << 1 << 2; // the minimum wins
}

void TestSettings::tileBudgetOnOpen()
{
    QFETCH(int, across);
    QFETCH(int, down);
    QFETCH(int, value);
    settings()->OpenImage(picture("budget.png", across, down));
    // The maximum is the bare cell count. For one cell it is 1 and so lies under the minimum of 2,
    // and the value still ends at 2.
    QCOMPARE(settings()->speTiles->maximum(), across * down);
    QCOMPARE(settings()->speTiles->value(), value);
    // The text is checked as well because the field may show text outside its range until the
    // clamp has been applied.
    QCOMPARE(settings()->speTiles->text(), QString::number(value));
}

// The note on what Export for GBA will refuse or warn about, shown before GO for the budget as
// the job takes it (at most the picture's cells), and gone again once the budget fits.
void TestSettings::consoleLimitsNote_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<QString>("note"); // a part of it; empty: no note
    // A picture of 40 x 30 cells: text maps of 64 x 32 entries (4 KiB), affine of 64 x 64.
    QTest::newRow("8-bit, 1,000 tiles: 62.5 KiB and the map") << 2 << 1000 << "67 KiB";
    QTest::newRow("8-bit, 900 tiles") << 2 << 900 << "";
    QTest::newRow("8-bit, 1,025 tiles") << 2 << 1025 << "refuses over 1,024 tiles (text map)";
    QTest::newRow("4-bit, 1,100 tiles") << 1 << 1100 << "over 1,024 tiles";
    QTest::newRow("4-bit, 1,024 tiles") << 0 << 1024 << "";
    QTest::newRow("affine, 257 tiles") << 3 << 257 << "refuses over 256 tiles (affine map)";
    QTest::newRow("affine, 256 tiles") << 3 << 256 << "";
    QTest::newRow("8-bit, the budget above the cells") << 2 << 5000 << "over 1,024 tiles";
}

void TestSettings::consoleLimitsNote()
{
    QFETCH(int, mode);
    QFETCH(int, tiles);
    QFETCH(QString, note);
    TfrmSettings *s = settings();
    s->speTiles->setValue(tiles);
    QVERIFY(s->lblConsoleNote->text().isEmpty()); // no picture yet
    s->OpenImage(picture("p.png", 40, 30));
    s->setRgpModeItemIndex(mode);
    s->speTiles->setValue(tiles);
    const QString shown = s->lblConsoleNote->text();
    if (note.isEmpty())
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
    else
        QVERIFY2(shown.contains(note), qPrintable(shown));
    // The note shows whole in its place.
    const QRect needed = s->lblConsoleNote->fontMetrics().boundingRect(
        s->lblConsoleNote->rect(), Qt::TextWordWrap, shown);
    QVERIFY(needed.height() <= s->lblConsoleNote->height());
    QVERIFY(!s->lblConsoleNote->geometry().intersects(s->btnGo->geometry()));
    QVERIFY(!s->lblConsoleNote->geometry().intersects(s->chkViewProgress->geometry()));
    // Typed down to a budget that fits, it goes.
    s->speTiles->setFocus();
    QTest::keyClick(s->speTiles, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s->speTiles, QStringLiteral("100"));
    QVERIFY(s->lblConsoleNote->text().isEmpty());
}

// A failed open must cost the user nothing: picture, title and GO stay as they were. Reopen is the
// one command that goes off.
void TestSettings::failedOpenAfterSuccess()
{
    TfrmSettings *s = settings();
    const QString good = picture("good.png", 4, 4);
    s->OpenImage(good);
    // The auto type makes this a copy. A reference would compare the engine's tiles with
    // themselves and could not fail.
    const auto tilesBefore = m_windows->vq().VQSettings.ImageTiles;
    const QString garbage = writeGarbage(m_dir->path(), "broken.png");

    BoxSeen seen;
    {
        ModalAnswer ok(QMessageBox::Ok, &seen);
        // The error box opens inside the drop handler and blocks this call, which is why the
        // answer is armed in the line before. The block ends its polling right after.
        sendDrop(s, {garbage});
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Brickweave"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QVERIFY2(seen.text.contains(QStringLiteral("broken.png")), qPrintable(seen.text));
    QVERIFY(!s->itmReopen->isEnabled());
    QCOMPARE(s->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - good.png"));
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == tilesBefore);
    QVERIFY(s->btnGo->isEnabled());
    QVERIFY(s->mnuTools->menuAction()->isEnabled());
    // The failed name is not remembered, so the last good path stays available.
    QCOMPARE(s->lastFileName(), good);
    QVERIFY(s->isVisible() && s->isEnabled());

    // The next success enables Reopen again.
    s->OpenImage(good);
    QVERIFY(s->itmReopen->isEnabled());
}

void TestSettings::commandLine()
{
    // A picture that fails to load: an error box and no window.
    {
        // A separate set of windows next to the fixture's own, because the fixture has already
        // shown its settings window and this part checks that none appears.
        BrickweaveWindows windows;
        BoxSeen seen;
        ModalAnswer ok(QMessageBox::Ok, &seen);
        QVERIFY(!openCommandLinePicture(windows, {"brickweave", m_dir->filePath("missing.bmp")}));
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Brickweave"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QVERIFY(seen.text.contains(QStringLiteral("missing.bmp")));
        QVERIFY(!windows.frmSettings->isVisible());
        QVERIFY(!windows.frmView->isVisible());
    }
    // The first argument is opened; the others are ignored.
    BrickweaveWindows windows;
    // A program name without a picture counts as success and opens nothing.
    QVERIFY(openCommandLinePicture(windows, {"brickweave"}));
    QVERIFY(!windows.frmView->isVisible());
    const QString first = picture("first.png", 3, 3);
    // The second file does not exist and no answer is armed, so an attempt to open it as well
    // could not pass unnoticed.
    QVERIFY(openCommandLinePicture(windows, {"brickweave", first, m_dir->filePath("nothing.bmp")}));
    QCOMPARE(windows.frmView->windowTitle(), QStringLiteral("BKW Image Viewer - first.png"));
    QVERIFY(windows.frmSettings->btnGo->isEnabled());
    // The settings window, shown after the view, does not come up on top of it.
    windows.frmSettings->show();
    QVERIFY(QTest::qWaitForWindowExposed(windows.frmSettings));
    // Frame geometry includes title bar and borders, so the decorated windows must not overlap
    // either.
    QVERIFY(!windows.frmSettings->frameGeometry().intersects(windows.frmView->frameGeometry()));
}

void TestSettings::mainRoutine()
{
    m_windows.reset(); // the routine makes windows of its own
    // The setting belongs to the whole application. It is put back at the end so that what the
    // routine does to it does not reach later tests.
    const bool quitOnLastClosed = QApplication::quitOnLastWindowClosed();
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    {
        BoxSeen seen;
        ModalAnswer ok(QMessageBox::Ok, &seen);
        // A picture that cannot be loaded makes the program return 1 after its error box, without
        // waiting in the main loop.
        QCOMPARE(runBrickweave(*app, {"brickweave", m_dir->filePath("missing.png")}), 1);
        QVERIFY(seen.shown);
        QCOMPARE(seen.title, QStringLiteral("Brickweave"));
    }

    // With a picture: the settings window and the view show; closing the settings window ends
    // the loop although the view is still open.
    const QString path = picture("start.png", 4, 4);
    QStringList visibleTitles;
    // Has to be queued before the call, since runBrickweave() does not return until its loop ends.
    // The 100 ms leave time for both windows to appear.
    QTimer::singleShot(100, [&visibleTitles] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                visibleTitles << w->windowTitle();
        }
        // The routine keeps its windows to itself, so the settings window is found by its type
        // among the top-level widgets. Its Exit item then ends the loop.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *s = qobject_cast<TfrmSettings *>(w))
                s->itmExit->trigger();
        }
    });
    // Ends the loop with code 99 after 10 seconds if Exit did not. The comparison with 0 then
    // fails, and the test run does not hang.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, app, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    QCOMPARE(runBrickweave(*app, {"brickweave", path, "ignored.png"}), 0);
    // topLevelWidgets() promises no order, so the titles are sorted before the comparison.
    visibleTitles.sort();
    QCOMPARE(visibleTitles, QStringList({"BKW Image Viewer - start.png", "Brickweave Settings"}));
    QApplication::setQuitOnLastWindowClosed(quitOnLastClosed);
}

void TestSettings::openDialog()
{
    TfrmSettings *s = settings();
    const QString path = picture("chosen.png", 5, 2);
    QStringList filters;
    // The handler works on local variables by reference. That is sound because the trigger below
    // blocks until the handler has run.
    ModalAnswer choose([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        // The filters are read before the dialog is accepted, while it still exists.
        filters = dialog->nameFilters();
        typeFileName(dialog, path);
        // accept() is protected in QFileDialog and public in QDialog, so the call goes through the
        // base class. It is virtual, so the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept();
        return true;
    });
    s->itmOpen->trigger();
    QVERIFY(choose.answered());
    QVERIFY(!filters.isEmpty());
    QVERIFY(filters.first().contains(QStringLiteral("*.bmp")));
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - chosen.png"));

    // Cancelling changes nothing.
    const QString other = picture("other.png", 2, 2);
    // The first answer stopped after its dialog, so only this one is polling now.
    ModalAnswer cancel([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        // A valid path is typed before cancelling, so the test shows that it is thrown away and
        // not just that nothing was chosen.
        typeFileName(dialog, other);
        dialog->reject();
        return true;
    });
    s->itmOpen->trigger();
    QVERIFY(cancel.answered());
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - chosen.png"));
    QCOMPARE(s->lastFileName(), path);
}

// A name typed into File > Open shows the completion list; Enter opens the picture, and the
// list goes with the dialog instead of staying on screen to swallow the next click.
void TestSettings::completionListClosesWithTheOpenDialog()
{
    TfrmSettings *s = settings();
    picture("rose.png", 2, 2);
    picture("rosy.png", 2, 2);
    s->OpenImage(picture("first.png", 2, 2)); // the dialog opens in this folder
    bool listShown = false;
    ModalAnswer answer([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        // The folder's names are read in the background, and completed from once it is shown.
        auto *names = dialog->findChild<QFileSystemModel *>();
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!names || !edit || !QTest::qWaitForWindowActive(dialog) ||
            !QTest::qWaitFor([&] {
                return names->rowCount(names->index(dialog->directory().absolutePath())) >= 3;
            }))
            return false;
        edit->setFocus();
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("ro"));
        listShown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; });
        QTest::keyClicks(edit, QStringLiteral("se.png"));
        QTest::keyClick(edit, Qt::Key_Return);
        // A dialog that does not close fails the test instead of hanging it.
        if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, 5000))
            dialog->reject();
        return true;
    });
    s->itmOpen->trigger();
    QVERIFY(answer.answered());
    QVERIFY(listShown);
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - rose.png"));
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
}

void TestSettings::dropOpensFirstFile()
{
    const QString first = picture("one.png", 4, 2);
    const QString second = picture("two.png", 3, 3);
    const QString third = picture("three.png", 2, 2);
    sendDrop(settings(), {first, second, third});
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - one.png"));
    // 4 x 2 cells are 8 tiles. The other two pictures have 9 and 4, so the count also tells which
    // file was loaded.
    QCOMPARE(m_windows->vq().VQSettings.ImageTileCount, 8);
    QCOMPARE(settings()->lastFileName(), first);

    // A drop without local files is refused.
    QMimeData data;
    // A web address is a valid URL but names no local file, so the window has nothing it could
    // open.
    data.setUrls({QUrl(QStringLiteral("https://example.invalid/p.png"))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(settings(), &enter);
    QVERIFY(!enter.isAccepted());
}

// The colour budget: the first switch to a 16-colour mode rounds the colours up to palettes;
// after that each kind of mode gets back its own last value.
void TestSettings::modeSwitches_data()
{
    QTest::addColumn<int>("colors");   // value in "256 Colors (8-bit)"
    QTest::addColumn<int>("to");       // first switch
    QTest::addColumn<int>("expected"); // value after it
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("setThere"); // then typed there (0: nothing)
    QTest::addColumn<int>("back");     // second switch
    QTest::addColumn<int>("expectedBack");

    QTest::newRow("256 -> 16 palettes -> 256") << 256 << 0 << 16 << 1 << 16 << 0 << 2 << 256;
    QTest::newRow("100 -> 7 palettes -> 100") << 100 << 1 << 7 << 1 << 16 << 0 << 3 << 100;
    QTest::newRow("2 -> 1 palette -> 2") << 2 << 0 << 1 << 1 << 16 << 0 << 2 << 2;
    QTest::newRow("256 -> 8 palettes set -> 256") << 256 << 1 << 16 << 1 << 16 << 8 << 2 << 256;
    QTest::newRow("within 256 modes") << 100 << 3 << 100 << 2 << 256 << 0 << 2 << 100;
    QTest::newRow("within 16 modes") << 100 << 0 << 7 << 1 << 16 << 0 << 1 << 7;
}

void TestSettings::modeSwitches()
{
    QFETCH(int, colors);
    QFETCH(int, to);
    QFETCH(int, expected);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, setThere);
    QFETCH(int, back);
    QFETCH(int, expectedBack);
    TfrmSettings *s = settings();
    s->speColors->setValue(colors);
    s->rgpModeItems[to]->click();
    QCOMPARE(s->rgpModeItemIndex(), to);
    QCOMPARE(s->speColors->value(), expected);
    QCOMPARE(s->speColors->minimum(), min);
    QCOMPARE(s->speColors->maximum(), max);
    if (setThere > 0)
        s->speColors->setValue(setThere);
    const int there = s->speColors->value();
    s->rgpModeItems[back]->click();
    QCOMPARE(s->speColors->value(), expectedBack);
    // And back again: the other kind's value is still its own.
    s->rgpModeItems[to]->click();
    QCOMPARE(s->speColors->value(), there);
}

// Preserve Background shows ticked and disabled in the 16-colour modes, which always keep the
// background colour; the 8-bit modes get back the user's own tick.
void TestSettings::backgroundTickAcrossModes()
{
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 2, 2));
    for (const bool ticked : {false, true}) {
        s->rgpModeItems[2]->click();
        if (s->chkBackground->isChecked() != ticked)
            s->chkBackground->click();
        for (const int sixteen : {0, 1}) {
            s->rgpModeItems[sixteen]->click();
            QVERIFY(s->chkBackground->isChecked());
            QVERIFY(!s->chkBackground->isEnabled());
            QVERIFY(s->btnColor->isEnabled());
        }
        s->rgpModeItems[3]->click();
        QCOMPARE(s->chkBackground->isChecked(), ticked);
        QVERIFY(s->chkBackground->isEnabled());
        QCOMPARE(s->btnColor->isEnabled(), ticked);
    }
}

// The expected rule: a 16-colour mode enables Select Color with or without a picture, while a
// 256-colour mode needs both a picture and a ticked "Preserve Background Color". In the 16-colour
// modes the check box itself is disabled.
void TestSettings::modeAndBackgroundEnableColorTool()
{
    TfrmSettings *s = settings();
    // Before any picture: a 16-colour mode disables the check box and enables Select Color.
    s->rgpModeItems[0]->click();
    QVERIFY(!s->chkBackground->isEnabled());
    QVERIFY(s->btnColor->isEnabled());
    s->rgpModeItems[2]->click();
    QVERIFY(s->chkBackground->isEnabled());
    QVERIFY(!s->btnColor->isEnabled());
    // The check box alone enables Select Color only once a picture is open.
    s->chkBackground->click();
    QVERIFY(!s->btnColor->isEnabled());
    // Cleared again before the open, so that the open is seen not to enable the button by itself.
    s->chkBackground->click();
    s->OpenImage(picture("p.png", 2, 2));
    QVERIFY(!s->btnColor->isEnabled());
    s->chkBackground->click();
    QVERIFY(s->btnColor->isEnabled());
    // Mode 3 follows the same rule as mode 2, so the button stays enabled when changing between
    // them.
    s->rgpModeItems[3]->click();
    QVERIFY(s->btnColor->isEnabled());
    s->chkBackground->click();
    QVERIFY(!s->btnColor->isEnabled());
    s->rgpModeItems[1]->click();
    QVERIFY(s->btnColor->isEnabled());
    QVERIFY(!s->chkBackground->isEnabled());
}

// The two tool buttons exclude each other, but unlike radio buttons both can be up. The view's
// mode has to follow at each step.
void TestSettings::speedButtons()
{
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 3, 2));
    // Needed for Select Color to be enabled in this mode. A click on a disabled button does
    // nothing.
    s->chkBackground->click();
    s->btnEnhance->click();
    QVERIFY(s->btnEnhance->isChecked());
    QCOMPARE(view()->ViewMode(), vmEnhance);
    // Select Color while Enhance Tiles is down raises it and shows the picture.
    s->btnColor->click();
    QVERIFY(s->btnColor->isChecked());
    QVERIFY(!s->btnEnhance->isChecked());
    QCOMPARE(view()->ViewMode(), vmImage);
    // A down button goes up when clicked again; both may be up.
    s->btnColor->click();
    QVERIFY(!s->btnColor->isChecked());
    QVERIFY(!s->btnEnhance->isChecked());
    QCOMPARE(view()->ViewMode(), vmImage);
    s->btnEnhance->click();
    s->btnEnhance->click();
    QVERIFY(!s->btnEnhance->isChecked());
    QCOMPARE(view()->ViewMode(), vmImage);

    // Reset Enhancements clears every level.
    s->btnEnhance->click();
    view()->pbxImageMouseDown(Qt::LeftButton, QPoint(1, 1));
    // The picture is 3 cells wide, so (17, 9) is column 2 of row 1, cell 1 * 3 + 2 = 5. A left
    // press takes level 0 to 1, and a right press takes level 0 to 7.
    view()->pbxImageMouseDown(Qt::RightButton, QPoint(17, 9));
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[0]), 1);
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[5]), 7);
    // Taken before the reset, because cleared levels still have to be redrawn. The later check
    // asks for more redraws, not for an exact number.
    const int redraws = view()->redrawCount();
    s->btnReset->click();
    for (uint8_t level : m_windows->vq().VQSettings.TileWeights)
        QCOMPARE(int(level), 0);
    QVERIFY(view()->redrawCount() > redraws);
}

void TestSettings::colorSwatch()
{
    TfrmSettings *s = settings();
    // Select Color disabled: no dialog.
    bool opened = false;
    {
        ModalAnswer watch([&opened](QWidget *modal) {
            opened = true;
            modal->close();
            return true;
        });
        QTest::mouseClick(s->pnlColor, Qt::LeftButton);
        QTest::qWait(30);
    }
    QVERIFY(!opened);
    QCOMPARE(s->pnlColor->color(), 0u);

    s->OpenImage(picture("p.png", 2, 2));
    s->chkBackground->click();
    s->pnlColor->setColor(0x123456);
    QColor initial;
    {
        ModalAnswer choose([&initial](QWidget *modal) {
            auto *dialog = qobject_cast<QColorDialog *>(modal);
            if (!dialog)
                return false;
            initial = dialog->currentColor();
            dialog->setCurrentColor(QColor(0x20, 0x40, 0x80));
            dialog->accept();
            return true;
        });
        QTest::mouseClick(s->pnlColor, Qt::LeftButton);
        QVERIFY(choose.answered());
    }
    QCOMPARE(initial, QColor(0x56, 0x34, 0x12));
    QCOMPARE(s->pnlColor->color(), 0x804020u);
    {
        ModalAnswer cancel([](QWidget *modal) {
            auto *dialog = qobject_cast<QColorDialog *>(modal);
            if (!dialog)
                return false;
            dialog->setCurrentColor(QColor(1, 2, 3));
            dialog->reject();
            return true;
        });
        s->pnlColorClick();
        QVERIFY(cancel.answered());
    }
    QCOMPARE(s->pnlColor->color(), 0x804020u);
    // Space on the focused swatch opens the dialog as a click does.
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->pnlColor->setFocus();
    QVERIFY(QTest::qWaitFor([s] { return s->pnlColor->hasFocus(); }));
    {
        ModalAnswer choose([](QWidget *modal) {
            auto *dialog = qobject_cast<QColorDialog *>(modal);
            if (!dialog)
                return false;
            dialog->setCurrentColor(QColor(0x40, 0x80, 0x20));
            dialog->accept();
            return true;
        });
        QTest::keyClick(s->pnlColor, Qt::Key_Space);
        QVERIFY(choose.answered());
    }
    QCOMPARE(s->pnlColor->color(), 0x208040u);
    // The swatch shows its colour.
    const QImage shown = s->pnlColor->grab().toImage();
    QCOMPARE(QColor(shown.pixel(11, 11)), QColor(0x40, 0x80, 0x20));
}

void TestSettings::colorPickedFromView()
{
    // Sends the view's signal without a mouse press, so that this tests the link from the view to
    // the swatch and nothing else.
    emit view()->colorPicked(0x00C08040);
    QCOMPARE(settings()->pnlColor->color(), 0x00C08040u);
}

void TestSettings::recommendation_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// Runs once for each answer: OK takes over the recommended number, Cancel keeps what was typed.
void TestSettings::recommendation()
{
    QFETCH(bool, accept);
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 20, 15));
    s->speTiles->setValue(77);
    // Worked out from the same loaded picture before the menu item runs, and expected word for
    // word in the text of the box.
    const uint32_t n = m_windows->vq().RecommendTileCount();
    BoxSeen seen;
    {
        ModalAnswer answer(accept ? QMessageBox::Ok : QMessageBox::Cancel, &seen);
        s->itmRecommend->trigger();
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Brickweave"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(seen.text,
             QStringLiteral("Quillmarsh say, \"Use %1 tiles to render this image.\"").arg(n));
    // The recommendation can lie outside the field's range of 2 to 300 for this picture, so OK is
    // compared with the clamped number.
    QCOMPARE(s->speTiles->value(), accept ? s->speTiles->clamped(int(n)) : 77);
}

// GO in the two 16-colour modes: the spin edit counts palettes, the swatch's colour is colour 0
// of every palette, the job ends with 16 colours a palette used, and the five outputs saved are

// After a job the recommendation still measures the picture as opened, and gives the command
// line's --recommend figure for the file; one tile reads in the singular.
void TestSettings::recommendationMeasuresThePictureAsOpened_data()
{
    QTest::addColumn<bool>("plain"); // one colour all over: one tile
    QTest::addColumn<int>("jobTiles"); // 0: no job before
    QTest::newRow("after a 2-tile job") << false << 2;
    QTest::newRow("after a 20-tile job") << false << 20;
    QTest::newRow("a plain picture") << true << 0;
}

void TestSettings::recommendationMeasuresThePictureAsOpened()
{
    QFETCH(bool, plain);
    QFETCH(int, jobTiles);
    TfrmSettings *s = settings();
    QString file = picture("p.png", 24, 12);
    if (plain) {
        QImage image(24, 16, QImage::Format_RGB32);
        image.fill(qRgb(40, 90, 200));
        file = m_dir->filePath(QStringLiteral("plain.png"));
        QVERIFY(image.save(file));
    }
    s->OpenImage(file);
    if (jobTiles > 0) {
        s->speTiles->setValue(jobTiles);
        runJob();
        QVERIFY(progress()->JobDone);
        progress()->SavedMask = 7;
        progress()->btnCancel->click();
    }
    QProcess cli;
    cli.start(QStringLiteral(BKW_CLI_PATH), {file, "--recommend"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    const int expected = QString::fromLatin1(cli.readAllStandardOutput()).trimmed().toInt();
    QVERIFY(expected > 0);
    QCOMPARE(expected == 1, plain);
    BoxSeen seen;
    {
        ModalAnswer answer(QMessageBox::Cancel, &seen);
        s->itmRecommend->trigger();
    }
    QCOMPARE(seen.text, QStringLiteral("Quillmarsh say, \"Use %1 %2 to render this image.\"")
                            .arg(expected)
                            .arg(expected == 1 ? "tile" : "tiles"));
}

// those of the same job run on the engine directly.
void TestSettings::goRuns16ColorModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("16 colours slow") << 0;
    QTest::newRow("16 colours fast") << 1;
}

void TestSettings::goRuns16ColorModes()
{
    QFETCH(int, mode);
    TfrmSettings *s = settings();
    const QString file = VectorsDir + "/tileart_128x96.bmp";
    s->OpenImage(file);
    s->rgpModeItems[mode]->click();
    s->speTiles->setValue(60);
    s->speColors->setValue(3);
    s->chkBlankTile->click();
    QVERIFY(s->btnColor->isEnabled());
    const uint32_t background = 0x804020;
    s->pnlColor->setColor(background);
    runJob();

    QVERIFY(progress()->isVisible());
    QVERIFY(progress()->JobDone);
    QVERIFY(progress()->mnuSave->menuAction()->isEnabled());
    const VectorQuant &vq = m_windows->vq();
    const uint32_t colors = vq.VQSettings.NumColors;
    QVERIFY(colors % 16 == 0 && colors >= 16 && colors <= 48);
    QVERIFY(progress()->paletteGrid()); // one row a palette
    const QString done = progress()->lblStatus->text();
    QVERIFY2(done.startsWith(QStringLiteral("DONE!\t")), qPrintable(done));
    QVERIFY2(done.contains(QStringLiteral("\r\nColors Used: %1").arg(colors)), qPrintable(done));

    VectorQuant direct;
    direct.LoadTiles(loadPictureRaster(file));
    JobSettings job;
    job.numTiles = 60;
    job.numColors = 3;
    job.tileMode = uint8_t(mode);
    job.reserveBlank = true;
    job.backgroundColor = backgroundOfColorValue(background);
    JobObserver quiet;
    QCOMPARE(int(RunConversionJob(direct, job, quiet).outcome), int(JobOutcome::Done));
    const QString out = m_dir->path();
    for (const OutputKind kind : {OutputKind::Tileset, OutputKind::Map, OutputKind::Palette,
                                  OutputKind::Image, OutputKind::TilesetBitmap}) {
        const QString name = QStringLiteral("%1/out%2.bin").arg(out).arg(int(kind));
        saveOutput(vq, kind, name.toStdString());
        saveOutput(direct, kind, (name + ".direct").toStdString());
        const QByteArray mine = readAll(name);
        QVERIFY(!mine.isEmpty());
        QVERIFY2(mine == readAll(name + ".direct"), qPrintable(name));
    }
    // 4-bit tiles: the count, then 32 bytes a tile.
    QCOMPARE(readAll(out + "/out0.bin").size(), qsizetype(4 + 32 * vq.VQSettings.NumTiles));
    QCOMPARE(vq.VQSettings.Palette[0].R, uint8_t(0x21)); // 0x20 as the console shows it

    progress()->SavedMask = 7; // nothing to ask about
    progress()->close();
    QVERIFY(s->isVisible() && s->isEnabled());
}

// Reference jobs of the command line, run through GO with the same settings: the raw files are
// the command line's byte for byte. The background rows tick "Preserve Background Color" and
// set the swatch, which GO must read before it disables the window.
void TestSettings::goJobMatchesReference_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<int>("colors");
    QTest::addColumn<bool>("reserveBlank");
    QTest::addColumn<bool>("dither");
    // The notes on the rows give the command line's form, red first, while this column has red
    // lowest: 214284 there is 0x844221 here.
    QTest::addColumn<int>("background"); // platform colour value, -1: not kept
    QTest::addColumn<QString>("tilesUsed");
    // --tiles 40 --colors 24 --reserve-blank
    QTest::newRow("tileart") << "tileart"
                             << "tileart_128x96.bmp" << 40 << 24 << true << false << -1
                             << "Tiles Used: 38 (from 192)";
    // --tiles 20 --colors 6 --background 214284
    QTest::newRow("shapes_bg") << "shapes_bg"
                               << "shapes_64x48.bmp" << 20 << 6 << false << false << 0x844221
                               << "(from 48)";
    // --tiles 20 --colors 6 --background 204080 --dither --reserve-blank
    QTest::newRow("shapes_snap") << "shapes_snap"
                                 << "shapes_64x48.bmp" << 20 << 6 << true << true << 0x804020
                                 << "(from 48)";
}

void TestSettings::goJobMatchesReference()
{
    QFETCH(QString, reference);
    QFETCH(QString, picture);
    QFETCH(int, tiles);
    QFETCH(int, colors);
    QFETCH(bool, reserveBlank);
    QFETCH(bool, dither);
    QFETCH(int, background);
    QFETCH(QString, tilesUsed);
    TfrmSettings *s = settings();
    s->OpenImage(VectorsDir + "/" + picture);
    s->speTiles->setValue(tiles);
    s->speColors->setValue(colors);
    if (reserveBlank)
        s->chkBlankTile->click();
    if (dither)
        s->chkDither->click();
    if (background >= 0) {
        s->chkBackground->click();
        s->pnlColor->setColor(uint32_t(background));
        QVERIFY(s->btnColor->isEnabled());
    }
    s->chkViewProgress->click();
    const QStringList texts = runJob();

    QVERIFY(!s->isVisible());
    QVERIFY(!s->isEnabled());
    QVERIFY(progress()->isVisible());
    QVERIFY(progress()->JobDone);
    QCOMPARE(progress()->SavedMask, 0);
    QCOMPARE(progress()->btnCancel->text(), QStringLiteral("Done"));
    QVERIFY(progress()->mnuSave->menuAction()->isEnabled());
    QVERIFY(!progress()->ProgressBar1->isVisible());
    QCOMPARE(progress()->ProgressBar1->maximum(), 10000);
    QCOMPARE(view()->ViewMode(), vmImage);
    const QString done = progress()->lblStatus->text();
    QVERIFY2(done.startsWith(QStringLiteral("DONE!\t")), qPrintable(done));
    QVERIFY2(done.contains(tilesUsed + QStringLiteral("\r\nColors Used: ")), qPrintable(done));
    QVERIFY(highestPass(texts) >= 1);

    const VectorQuant &vq = m_windows->vq();
    QCOMPARE(bool(vq.VQSettings.PreserveBackground), background >= 0);
    QVERIFY(!progress()->paletteGrid());
    const QString out = m_dir->path();
    saveOutput(vq, OutputKind::Tileset, (out + "/tileset.bin").toStdString());
    saveOutput(vq, OutputKind::Map, (out + "/map.bin").toStdString());
    saveOutput(vq, OutputKind::Palette, (out + "/palette.bin").toStdString());
    for (const char *name : {"tileset.bin", "map.bin", "palette.bin"}) {
        const QByteArray mine = readAll(out + "/" + name);
        const QByteArray expected = readAll(VectorsDir + "/" + reference + "/" + name);
        QVERIFY2(!expected.isEmpty(), name);
        QVERIFY2(mine == expected, name);
    }

    // Closing the progress window gives the settings window back.
    progress()->SavedMask = 7; // nothing to ask about
    progress()->close();
    QVERIFY(!progress()->isVisible());
    QVERIFY(s->isVisible());
    QVERIFY(s->isEnabled());
}

// The PSNR under the DONE! text, against the figure worked out here from the file and the saved
// picture; a second job without reopening starts from the first one's picture but is still
// measured against the file.
void TestSettings::doneStatusShowsPsnr()
{
    TfrmSettings *s = settings();
    const QString file = VectorsDir + QStringLiteral("/photo_120x80.bmp");
    s->OpenImage(file);
    // Kept from the file, since the engine's own tiles are changed by the first job. The fixed
    // format gives both pictures the same pixel layout.
    const QImage picture = QImage(file).convertToFormat(QImage::Format_RGB32);
    const QString saved = m_dir->filePath(QStringLiteral("image.bmp"));
    // The second job has much smaller budgets, so its result clearly differs from the first.
    const struct
    {
        int tiles, colors;
    } jobs[] = {{64, 32}, {16, 8}};
    QImage previous;
    for (const auto &job : jobs) {
        s->speTiles->setValue(job.tiles);
        s->speColors->setValue(job.colors);
        runJob();
        QVERIFY(progress()->JobDone);
        saveOutput(m_windows->vq(), OutputKind::Image, saved.toStdString());
        const QImage converted(saved);
        const StatusLabel *label = progress()->lblStatus;
        // Four lines are expected, with the PSNR as the last one.
        const QStringList lines = label->lines();
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[2].startsWith(QStringLiteral("Colors Used: ")), qPrintable(lines[2]));
        QCOMPARE(lines[3], testpsnr::psnrLine(testpsnr::picturePsnr(picture, converted)));
        // Tells the two possible bases apart: measured against the first job's result, the second
        // figure would be another one. The first round has no earlier result and skips this.
        if (!previous.isNull())
            QVERIFY(lines[3] != testpsnr::psnrLine(testpsnr::picturePsnr(previous, converted)));
        previous = converted;

        // All four lines show whole above the Done button.
        QVERIFY(!progress()->ProgressBar1->isVisible());
        // The label is exactly as tall as its four lines, so none is cut off at the bottom.
        QCOMPARE(label->height(), 4 * label->fontMetrics().height());
        QVERIFY(label->geometry().bottom() < progress()->btnCancel->y());
        for (const QString &line : lines) {
            // The width is measured with tabs expanded to the label's own stops. A plain text
            // width would miss the gap that the tab in the first line makes.
            const QRect drawn = label->fontMetrics().boundingRect(
                QRect(0, 0, 1000, 100), Qt::TextExpandTabs, line, int(label->tabStopDistance()));
            QVERIFY2(drawn.width() <= label->width(), qPrintable(line));
        }
        progress()->SavedMask = 7;
        progress()->btnCancel->click();
        QVERIFY(s->isVisible());
    }
}

// The check box loads the open picture again under its rule at once, so that the view shows
// what the job takes (and colours are picked from that), and the job runs with it: the same
// result as the engine's job with nearest colours on the same picture.
void TestSettings::nearestColorsReachTheJob()
{
    TfrmSettings *s = settings();
    const QString file = VectorsDir + QStringLiteral("/photo_120x80.bmp");
    s->OpenImage(file);
    const auto loadedWith = [&](bool nearest) {
        VectorQuant vq;
        vq.setNearestColors(nearest);
        vq.LoadTiles(loadPictureRaster(file));
        return vq.VQSettings.ImageTiles;
    };
    const std::vector<TVQTile> truncated = loadedWith(false);
    const std::vector<TVQTile> nearest = loadedWith(true);
    QVERIFY(truncated != nearest);
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == truncated);
    s->chkNearest->click();
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == nearest);
    s->chkNearest->click();
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == truncated);
    s->chkNearest->click();

    s->speTiles->setValue(64);
    s->speColors->setValue(32);
    s->chkDither->click();
    runJob();
    QVERIFY(progress()->JobDone);
    VectorQuant engine;
    engine.setNearestColors(true);
    engine.LoadTiles(loadPictureRaster(file));
    JobSettings settings;
    settings.numTiles = 64;
    settings.numColors = 32;
    settings.dither = true;
    settings.nearestColors = true;
    JobObserver quiet;
    QVERIFY(RunConversionJob(engine, settings, quiet).outcome == JobOutcome::Done);
    const VectorQuant &windows = m_windows->vq();
    QVERIFY(windows.VQSettings.Palette == engine.VQSettings.Palette);
    QVERIFY(windows.VQSettings.TileMap == engine.VQSettings.TileMap);
    QVERIFY(windows.VQSettings.ImageTiles == engine.VQSettings.ImageTiles);
}

// Enter in the field starts the job without the field losing the focus first, so GO itself has to
// apply the range.
void TestSettings::goByEnterUsesClampedBudget()
{
    TfrmSettings *s = settings();
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->OpenImage(picture("p.png", 6, 4));
    // Opening a picture shows the view, which may take the activation, so the settings window is
    // made active again before typing.
    s->activateWindow();
    s->speTiles->setFocus();
    QVERIFY(QTest::qWaitFor([s] { return s->speTiles->hasFocus(); }));
    // Selects the old number, so that the digits replace it and are not added to it.
    QTest::keyClick(s->speTiles, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(s->speTiles, QStringLiteral("9999"));
    QCOMPARE(s->speTiles->text(), QStringLiteral("9999"));
    // Return reaches GO as the default button, and the key press returns after the job has ended.
    QTest::keyClick(s->speTiles, Qt::Key_Return);
    QVERIFY(progress()->JobDone);
    // 6 x 4 cells allow 24 tiles, so the typed 9999 comes down to 24.
    QCOMPARE(s->speTiles->text(), QStringLiteral("24"));
    QCOMPARE(m_windows->vq().VQSettings.ImageTileCount, 24);
}

// A field emptied by cutting its text takes back its last value on Tab, and GO by Enter from
// an emptied field runs with that value, not with the minimum.
void TestSettings::emptyTileFieldTakesBackItsValue()
{
    TfrmSettings *s = settings();
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->OpenImage(picture("p.png", 6, 4));
    s->activateWindow();
    s->speTiles->setValue(20);
    const auto emptyField = [s] {
        s->speTiles->setFocus();
        QVERIFY(QTest::qWaitFor([s] { return s->speTiles->hasFocus(); }));
        QTest::keyClick(s->speTiles, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(s->speTiles, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(s->speTiles->text(), QString());
    };
    emptyField();
    QVERIFY(s->isVisible()); // Ctrl+X cut the text and left the program running
    QTest::keyClick(s->speTiles, Qt::Key_Tab);
    QVERIFY(!s->speTiles->hasFocus());
    QCOMPARE(s->speTiles->text(), QStringLiteral("20"));

    emptyField();
    QTest::keyClick(s->speTiles, Qt::Key_Return);
    QVERIFY(progress()->JobDone);
    QCOMPARE(s->speTiles->text(), QStringLiteral("20"));
    QVERIFY2(progress()->lblStatus->text().contains(QStringLiteral("Tiles Used: 20 (from 24)")),
             qPrintable(progress()->lblStatus->text()));
}

// The three answers to the stop question: finish with the tiles made so far, throw the job away,
// or carry on.
void TestSettings::stopAnswers_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes builds the map") << int(QMessageBox::Yes);
    QTest::newRow("No drops the job") << int(QMessageBox::No);
    QTest::newRow("Cancel goes on") << int(QMessageBox::Cancel);
}

// The question is raised at the job's first pumping step. What follows depends on the answer, so
// No is checked and left first, and the rest deals with finished jobs.
void TestSettings::stopAnswers()
{
    QFETCH(int, answer);
    TfrmSettings *s = settings();
    // Enough cells and tiles that the passes do not settle at once.
    s->OpenImage(picture("big.png", 40, 30));
    s->speTiles->setValue(300);
    // Put down before the job, so that the later check can see the job raise it.
    s->btnEnhance->click();
    // A copy, since the job changes the engine's tiles in place.
    const auto loaded = m_windows->vq().VQSettings.ImageTiles;

    BoxSeen seen;
    const QStringList texts = runJob(QMessageBox::StandardButton(answer), &seen);
    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QStringLiteral("Construct map with current tileset?"));
    QVERIFY(!s->btnEnhance->isChecked()); // raised when the job started

    if (answer == QMessageBox::No) {
        verifyJobDropped(loaded);
        QCOMPARE(highestPass(texts), 0); // stopped inside the first pass
        return;
    }
    QVERIFY(progress()->JobDone);
    QVERIFY(progress()->isVisible());
    QVERIFY(!s->isVisible());
    QVERIFY(progress()->lblStatus->text().startsWith(QStringLiteral("DONE!")));
    QVERIFY(m_windows->vq().VQSettings.ImageTiles != loaded);
    if (answer == QMessageBox::Yes) {
        // The first pass ended early and no other ran.
        QVERIFY2(highestPass(texts) <= 1, qPrintable(texts.join(" | ")));
        // Building the map must use up the stop request, or the flag would still be set after the
        // job is done.
        QVERIFY(!progress()->StopRequested);
    } else {
        // The job went on past the first pass, which ends with two tiles. The windows draw a
        // pass's text at most every 20 ms, so the later passes' texts need not all be seen:
        // the tiles of the finished job tell.
        const QString done = progress()->lblStatus->text();
        const int at = done.indexOf(QStringLiteral("Tiles Used: "));
        // The number starts 12 characters after the match, so "Tiles Used: 38 (from 192)" gives
        // 38. More than two tiles proves that later passes ran.
        QVERIFY2(at >= 0 && done.mid(at + 12).section(u' ', 0, 0).toInt() > 2, qPrintable(done));
    }
}

// The job pumps the window events once between its tile passes and the map, with the bar
// already hidden and the last pass text still showing. A No there drops the job as a No during
// the passes does, and the settings window comes back.
void TestSettings::noBetweenPassesAndMap()
{
    // runJob() asks at the first pumping step, too early for this case, so the test has a watcher
    // of its own.
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 12, 8));
    s->speTiles->setValue(40);
    const auto loaded = m_windows->vq().VQSettings.ImageTiles;

    // Waits through the passes without effect, as no dialog is open then, and answers the one
    // raised by the watcher.
    ModalAnswer no(QMessageBox::No);
    bool asked = false;
    QTimer between; // a zero timer runs at every pumping step of the job
    between.setInterval(0);
    connect(&between, &QTimer::timeout, [this, &asked] {
        TfrmProgress *p = progress();
        // Together these conditions hold in the gap alone: the job is running, the bar is already
        // hidden and the text is still a pass text. The asked flag stops a second click, because
        // this timer also fires while the question is open.
        if (!asked && p->isVisible() && !p->JobDone && !p->ProgressBar1->isVisible() &&
            p->lblStatus->text().startsWith(QStringLiteral("Quantizing"))) {
            asked = true;
            p->btnCancel->click();
        }
    });
    between.start();
    s->btnGo->click();
    between.stop();

    // Fails if the gap was not met. Without it, a job that simply ran through would give a
    // confusing error in the checks below.
    QVERIFY(asked);
    QVERIFY(no.answered());
    verifyJobDropped(loaded);
}

// GO, Done, GO: the second job works on the first one's result and ends, with the files that
// the command line makes from the first job's saved picture.
void TestSettings::secondGoWithoutReopening()
{
    TfrmSettings *s = settings();
    s->OpenImage(VectorsDir + QStringLiteral("/photo_120x80.bmp"));
    s->speColors->setValue(32);
    runJob();
    QVERIFY(progress()->JobDone);
    const VectorQuant &vq = m_windows->vq();
    const QString out = m_dir->path();
    saveOutput(vq, OutputKind::Image, (out + "/first.bmp").toStdString());
    progress()->SavedMask = 7; // nothing to ask about
    progress()->close();
    QVERIFY(s->isVisible());

    // A job that does not settle is stopped after many passes rather than left to hang.
    QTimer guard;
    guard.setInterval(0);
    connect(&guard, &QTimer::timeout, [this] {
        if (highestPass({progress()->lblStatus->text()}) >= 500)
            progress()->StopRequested = true;
    });
    guard.start();
    const QStringList texts = runJob();
    guard.stop();
    QVERIFY(progress()->JobDone);
    QVERIFY2(highestPass(texts) < 100, qPrintable(texts.last()));
    saveOutput(vq, OutputKind::Tileset, (out + "/second.tiles.bin").toStdString());
    saveOutput(vq, OutputKind::Map, (out + "/second.map.bin").toStdString());
    saveOutput(vq, OutputKind::Palette, (out + "/second.pal.bin").toStdString());

    QProcess cli;
    cli.start(QStringLiteral(BKW_CLI_PATH),
              {out + "/first.bmp", "-q", "--colors", "32", "-o", out + "/cli"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    for (const char *kind : {"tiles.bin", "map.bin", "pal.bin"}) {
        const QByteArray expected = readAll(out + "/cli." + kind);
        QVERIFY2(!expected.isEmpty(), kind);
        QVERIFY2(readAll(out + "/second." + kind) == expected, kind);
    }
}

// GO, Done, Reopen, GO in every pair of modes, with the swatch black or coloured: the second
// job's five files are the command line's for its own settings byte for byte. Nothing of the
// first job (its palette, its mode, a background colour that the second job leaves unused)
// reaches the second.
void TestSettings::goAfterGoMatchesCommandLine_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("background"); // the swatch's platform colour value
    for (int first = 0; first < 4; ++first)
        for (int second = 0; second < 4; ++second)
            for (const int background : {0, 0x804020})
                QTest::addRow("%d then %d, swatch %06x", first, second, background)
                    << first << second << background;
}

void TestSettings::goAfterGoMatchesCommandLine()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, background);
    const QString file = VectorsDir + QStringLiteral("/photo_120x80.bmp");
    const auto colorsOf = [](int mode) { return mode < 2 ? 3 : 32; };
    TfrmSettings *s = settings();
    s->OpenImage(file);
    s->pnlColor->setColor(uint32_t(background));
    for (const int mode : {first, second}) {
        if (mode == second)
            s->itmReopen->trigger();
        s->setRgpModeItemIndex(mode);
        s->speTiles->setValue(40);
        s->speColors->setValue(colorsOf(mode));
        QVERIFY(!s->chkBackground->isEnabled() || !s->chkBackground->isChecked());
        runJob();
        QVERIFY(progress()->JobDone);
        if (mode == first) {
            progress()->SavedMask = 7;
            progress()->btnCancel->click();
            QVERIFY(s->isVisible() && s->isEnabled());
        }
    }

    // The command line's files for the second job, made once for each mode and colour.
    static QTemporaryDir cliDir;
    static const char *const modeNames[4] = {"4bit-slow", "4bit-fast", "8bit", "affine"};
    const bool kept = second < 2 && background != 0;
    const QString prefix =
        cliDir.filePath(QStringLiteral("m%1%2").arg(second).arg(kept ? "bg" : ""));
    if (!QFile::exists(prefix + ".map.bin")) {
        QStringList args = {file, "-q", "-t", "40", "-c", QString::number(colorsOf(second)),
                            "-m", modeNames[second], "-o", prefix};
        if (kept)
            args << "-b" << "204080";
        QProcess cli;
        cli.start(QStringLiteral(BKW_CLI_PATH), args);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);
    }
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
        const QString mine = m_dir->filePath(QStringLiteral("gui") + output.suffix);
        saveOutput(m_windows->vq(), output.kind, mine.toStdString());
        const QByteArray expected = readAll(prefix + output.suffix);
        QVERIFY2(!expected.isEmpty(), output.suffix);
        QVERIFY2(readAll(mine) == expected, output.suffix);
    }
}

// Where the screen has room, the settings window stands left of the view and the progress
// window beside the view; where it has none they keep their centred places.
void TestSettings::windowsSideBySide_data()
{
    // Sizes are in cells of 8 pixels, so 100 x 75 is 800 x 600. The room column says whether
    // settings and view fit next to each other.
    QTest::addColumn<int>("across");
    QTest::addColumn<int>("down");
    QTest::addColumn<bool>("room");
    QTest::newRow("a small picture") << 6 << 4 << true;
    QTest::newRow("a screen of 240 x 160") << 30 << 20 << true;
    QTest::newRow("a picture as large as the screen") << 100 << 75 << false;
}

void TestSettings::windowsSideBySide()
{
    QFETCH(int, across);
    QFETCH(int, down);
    QFETCH(bool, room);
    TfrmSettings *s = settings();
    const QRect area = view()->screen()->availableGeometry();
    // Guards the rows against another screen: picture width, settings window and an 8 pixel gap
    // must fit or not fit as the row claims. Otherwise the checks below would test the wrong case.
    QVERIFY2(room == (across * 8 + s->frameGeometry().width() + 8 <= area.width()),
             "the screen is not the size the rows are made for");
    // Taken before the open, since opening a picture is what moves the window.
    const QRect centred = s->frameGeometry();
    s->OpenImage(picture("p.png", across, down));
    const QRect settingsPlace = s->frameGeometry();
    const QRect viewPlace = view()->frameGeometry();
    if (room) {
        QVERIFY(!settingsPlace.intersects(viewPlace));
        QVERIFY(settingsPlace.right() < viewPlace.left());
        QVERIFY(area.contains(settingsPlace) && area.contains(viewPlace));
    } else {
        // Without room the window stays exactly where it was, and an overlap with the view is
        // accepted.
        QCOMPARE(settingsPlace, centred);
        QVERIFY(settingsPlace.intersects(viewPlace));
    }

    // The place of the still hidden progress window, to compare with after the job.
    const QRect progressCentred = progress()->frameGeometry();
    s->speTiles->setValue(4);
    s->speColors->setValue(8);
    s->chkViewProgress->click();
    runJob();
    QVERIFY(progress()->JobDone);
    const QRect progressPlace = progress()->frameGeometry();
    QCOMPARE(view()->frameGeometry(), viewPlace); // the view stays where it is
    if (room) {
        QVERIFY(!progressPlace.intersects(viewPlace));
        QVERIFY(area.contains(progressPlace));
    } else {
        // Compares only the corner, because the window's size is allowed to change.
        QCOMPARE(progressPlace.topLeft(), progressCentred.topLeft());
    }
}

// A picture opens at the zoom last chosen, or at the largest below it at which the view fits
// beside the settings window; a small picture gets the chosen zoom back, and after a zoom
// change the two stand side by side again wherever they fit.
void TestSettings::zoomFitsBesideTheSettingsWindow()
{
    TfrmSettings *s = settings();
    TfrmView *v = view();
    const QRect area = v->screen()->availableGeometry();
    const auto fitsBeside = [&] {
        return v->frameGeometry().width() + s->frameGeometry().width() + 8 <= area.width() &&
               v->frameGeometry().height() <= area.height();
    };
    const auto sideBySide = [&] {
        return !s->frameGeometry().intersects(v->frameGeometry()) &&
               area.contains(s->frameGeometry()) && area.contains(v->frameGeometry());
    };
    s->OpenImage(picture("small.png", 4, 3));
    v->setZoom(4);
    QVERIFY(sideBySide());

    // 16 x 10 cells: the largest zoom beside the settings window, by the screen's width.
    const int room = area.width() - s->frameGeometry().width() - 8 -
                     (v->frameGeometry().width() - v->width());
    const int expected = std::clamp(room / 128, 1, 4);
    QVERIFY2(expected < 4, "the screen is wider than this test is made for");
    s->OpenImage(picture("large.png", 16, 10));
    QCOMPARE(v->zoom(), expected);
    QVERIFY(fitsBeside());
    QVERIFY(sideBySide());

    s->OpenImage(picture("small.png", 4, 3));
    QCOMPARE(v->zoom(), 4);
    QVERIFY(sideBySide());

    // Too large beside it at 4x: zoomed in, the view covers the settings window; back at 1x
    // the two stand side by side again.
    s->OpenImage(picture("large.png", 16, 10));
    v->setZoom(4);
    QVERIFY(!fitsBeside());
    v->setZoom(1); // as Ctrl+0 does
    QVERIFY(sideBySide());
}

// The painted levels saved as the command line's --weights file: a job through GO with them
// gives the command line's files for that picture and file; loaded again after Reopen they are
// the same levels; a file of the wrong shape is refused, naming the file and the shape.
void TestSettings::levelsFile()
{
    TfrmSettings *s = settings();
    const QString file = picture("p.png", 8, 6);
    s->OpenImage(file);
    QVERIFY(s->itmLoadLevels->isEnabled() && s->itmSaveLevels->isEnabled());
    std::vector<uint8_t> &levels = m_windows->vq().VQSettings.TileWeights;
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = uint8_t((i * 5) % 8);
    const std::vector<uint8_t> painted = levels;
    const QString saved = m_dir->filePath(QStringLiteral("chosen.weights"));
    const auto answerWith = [](const QString &name, QString *offered) {
        return [name, offered](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            if (!dialog)
                return false;
            if (offered)
                *offered = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
            typeFileName(dialog, name);
            static_cast<QDialog *>(dialog)->accept();
            return true;
        };
    };
    QString offered;
    {
        ModalAnswer save(answerWith(saved, &offered));
        s->itmSaveLevels->trigger();
        QVERIFY(save.answered());
    }
    QCOMPARE(offered, QStringLiteral("p.weights"));
    const QList<QByteArray> lines = readAll(saved).split('\n');
    QCOMPARE(lines.size(), 7); // six rows and the final newline
    QCOMPARE(lines[0], QByteArray("05274163"));

    s->speTiles->setValue(12);
    s->speColors->setValue(16);
    runJob();
    QVERIFY(progress()->JobDone);
    const QString out = m_dir->path();
    saveOutput(m_windows->vq(), OutputKind::Map, (out + "/gui.map.bin").toStdString());
    saveOutput(m_windows->vq(), OutputKind::Tileset, (out + "/gui.tiles.bin").toStdString());
    QProcess cli;
    cli.start(QStringLiteral(BKW_CLI_PATH),
              {file, "-q", "-t", "12", "-c", "16", "-w", saved, "-o", out + "/cli"});
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitCode(), 0);
    for (const char *kind : {".map.bin", ".tiles.bin"})
        QVERIFY2(readAll(out + "/gui" + kind) == readAll(out + "/cli" + kind), kind);
    progress()->SavedMask = 7;
    progress()->btnCancel->click();

    s->itmReopen->trigger();
    QVERIFY(std::all_of(levels.begin(), levels.end(), [](uint8_t l) { return l == 0; }));
    {
        ModalAnswer load(answerWith(saved, nullptr));
        s->itmLoadLevels->trigger();
        QVERIFY(load.answered());
    }
    QVERIFY(m_windows->vq().VQSettings.TileWeights == painted);

    const QString bad = m_dir->filePath(QStringLiteral("bad.weights"));
    {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0123\n");
    }
    s->btnReset->click();
    BoxSeen seen;
    {
        ModalAnswer load(answerWith(bad, nullptr));
        ModalAnswer error(QMessageBox::Ok, &seen);
        s->itmLoadLevels->trigger();
        QVERIFY(load.answered());
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QVERIFY2(seen.text.contains(QStringLiteral("bad.weights")), qPrintable(seen.text));
    QVERIFY2(seen.text.contains(QStringLiteral("expected 8 digits")), qPrintable(seen.text));
    QVERIFY(std::all_of(levels.begin(), levels.end(), [](uint8_t l) { return l == 0; }));
}

void TestSettings::reopenAfterJob()
{
    TfrmSettings *s = settings();
    const QString path = picture("p.png", 8, 6);
    s->OpenImage(path);
    const auto loaded = m_windows->vq().VQSettings.ImageTiles;
    s->speTiles->setValue(4);
    s->speColors->setValue(8);
    s->btnEnhance->click();
    view()->pbxImageMouseDown(Qt::LeftButton, QPoint(3, 3));
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[0]), 1);
    runJob();
    QVERIFY(progress()->JobDone);
    QVERIFY(m_windows->vq().VQSettings.ImageTiles != loaded);
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[0]), 1); // levels survive the job
    progress()->SavedMask = 7; // nothing to ask about
    progress()->close();
    QVERIFY(s->isVisible());

    s->itmReopen->trigger();
    QVERIFY(m_windows->vq().VQSettings.ImageTiles == loaded);
    QCOMPARE(int(m_windows->vq().VQSettings.TileWeights[0]), 0);
    QCOMPARE(view()->windowTitle(), QStringLiteral("BKW Image Viewer - p.png"));
    QVERIFY(s->itmReopen->isEnabled());
}

void TestSettings::closingEndsProgram()
{
    // Connected before Exit is triggered, so that the signal is not missed.
    QSignalSpy closed(settings(), &TfrmSettings::closed);
    settings()->itmExit->trigger();
    // Exactly once: a close that reported itself twice would also fail here.
    QCOMPARE(closed.count(), 1);
    // The window is hidden and not deleted by closing, since the fixture still owns it and reads
    // it here.
    QVERIFY(!settings()->isVisible());
}

// Exit (Ctrl+Q, or the close button) asks first when painted levels or a finished job's
// unsaved result would be lost; Ctrl+X, which cuts, never ends the program.
void TestSettings::exitAsksBeforeLosingWork_data()
{
    QTest::addColumn<bool>("paint");
    QTest::addColumn<bool>("job");
    QTest::addColumn<int>("savedMask");
    QTest::addColumn<int>("answer"); // NoButton: no question expected
    QTest::addColumn<QString>("lost");
    QTest::newRow("nothing to lose") << false << false << 0 << int(QMessageBox::NoButton) << "";
    QTest::newRow("levels, No") << true << false << 0 << int(QMessageBox::No)
                                << "the painted enhancement levels";
    QTest::newRow("levels, Yes") << true << false << 0 << int(QMessageBox::Yes)
                                 << "the painted enhancement levels";
    QTest::newRow("unsaved result, No") << false << true << 3 << int(QMessageBox::No)
                                        << "the unsaved result of the last job";
    QTest::newRow("saved result") << false << true << 7 << int(QMessageBox::NoButton) << "";
    QTest::newRow("both, Yes") << true << true << 0 << int(QMessageBox::Yes)
                               << "the painted enhancement levels and the unsaved result of "
                                  "the last job";
}

void TestSettings::exitAsksBeforeLosingWork()
{
    QFETCH(bool, paint);
    QFETCH(bool, job);
    QFETCH(int, savedMask);
    QFETCH(int, answer);
    QFETCH(QString, lost);
    TfrmSettings *s = settings();
    s->OpenImage(picture("p.png", 4, 3));
    if (paint) {
        s->btnEnhance->click();
        view()->pbxImageMouseDown(Qt::LeftButton, QPoint(3, 3));
        s->btnEnhance->click();
    }
    if (job) {
        s->speTiles->setValue(4);
        runJob();
        QVERIFY(progress()->JobDone);
        progress()->SavedMask = savedMask;
        progress()->hide(); // as after Done, which is asked about on its own
        progress()->closed();
    }
    s->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->chkDither->setFocus();
    QSignalSpy closed(s, &TfrmSettings::closed);
    QTest::keyClick(s, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(s->isVisible());

    BoxSeen seen;
    {
        ModalAnswer reply(answer == QMessageBox::NoButton ? QMessageBox::Yes
                                                          : QMessageBox::StandardButton(answer),
                          &seen);
        QTest::keyClick(s, Qt::Key_Q, Qt::ControlModifier);
    }
    QCOMPARE(seen.shown, answer != QMessageBox::NoButton);
    if (seen.shown)
        QCOMPARE(seen.text, QStringLiteral("Exiting loses %1. Exit anyway?").arg(lost));
    const bool ends = answer != QMessageBox::No;
    QCOMPARE(closed.count(), ends ? 1 : 0);
    QCOMPARE(s->isVisible(), !ends);
}

// value() gives the number as typed, even outside the range, and falls back to the minimum for
// text that is no number. setValue() is what applies the range.
void TestSettings::spinEditRules_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("text");  // typed text (set as it stands)
    QTest::addColumn<int>("read");      // value() of that text
    QTest::addColumn<int>("set");       // then setValue(set)
    QTest::addColumn<QString>("shown"); // text after it

    QTest::newRow("in range") << 2 << 256 << "100" << 100 << 50 << "50";
    // The typed 1 reads back as 1 and becomes 2 only through setValue().
    QTest::newRow("below minimum") << 2 << 256 << "1" << 1 << 1 << "2";
    QTest::newRow("above maximum") << 2 << 256 << "300" << 300 << 300 << "256";
    QTest::newRow("negative") << 2 << 256 << "-5" << -5 << -5 << "2";
    QTest::newRow("not a number reads as minimum") << 2 << 256 << "12-3" << 2 << 7 << "7";
    QTest::newRow("empty reads as minimum") << 2 << 256 << "" << 2 << 2 << "2";
    // The number does not fit an int, so it counts as no number and reads as the minimum, not as
    // the maximum.
    QTest::newRow("too large for a number") << 2 << 256 << "99999999999" << 2 << 9 << "9";
    QTest::newRow("plus sign") << 2 << 256 << "+40" << 40 << 40 << "40";
    // Equal limits switch the clamp off, so 900 stands although both limits are 5.
    QTest::newRow("equal bounds do not clamp") << 5 << 5 << "5" << 5 << 900 << "900";
    // 7 is under the minimum 10 and over the maximum 3 at once. The lower limit is tested first
    // and gives 10.
    QTest::newRow("minimum above maximum: below wins") << 10 << 3 << "7" << 7 << 7 << "10";
    QTest::newRow("tile budget maximum")
        << 2 << 16777216 << "16777216" << 16777216 << 16777217 << "16777216";
}

// Types the text key by key into a lone field, reads it, then sets a number and checks what is
// shown.
void TestSettings::spinEditRules()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(QString, text);
    QFETCH(int, read);
    QFETCH(int, set);
    QFETCH(QString, shown);
    SpinEdit spin;
    spin.setMinimum(min);
    spin.setMaximum(max);
    spin.setValue(min);
    // Empties the field first, so the typed text stands alone and the row with empty text really
    // leaves it empty.
    QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&spin, Qt::Key_Delete);
    QTest::keyClicks(&spin, text);
    // Typing is not corrected on the way, even when the number is out of range.
    QCOMPARE(spin.text(), text);
    QCOMPARE(spin.value(), read);
    spin.setValue(set);
    QCOMPARE(spin.text(), shown);
}

void TestSettings::spinEditKeys()
{
    // The field sits in a window with a second widget, because leaving the field needs somewhere
    // for the focus to go.
    QWidget window;
    auto *spin = new SpinEdit(&window);
    auto *other = new QCheckBox(QStringLiteral("x"), &window);
    other->move(0, 40);
    spin->setMinimum(2);
    spin->setMaximum(10);
    spin->setValue(9);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    spin->setFocus();
    QVERIFY(QTest::qWaitFor([spin] { return spin->hasFocus(); }));

    // The arrows step by one through the clamp.
    QTest::keyClick(spin, Qt::Key_Up);
    // 9 steps to 10, the maximum, and the next press stays there.
    QCOMPARE(spin->text(), QStringLiteral("10"));
    QTest::keyClick(spin, Qt::Key_Up);
    QCOMPARE(spin->text(), QStringLiteral("10"));
    spin->stepBy(-20);
    // 10 - 20 is -10, which the clamp lifts to the minimum of 2.
    QCOMPARE(spin->text(), QStringLiteral("2"));
    // Letters cannot be typed.
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("4x5"));
    // The x is swallowed and the digits join up. 45 is above the maximum of 10 and still stands,
    // since typing is not clamped.
    QCOMPARE(spin->text(), QStringLiteral("45"));
    // Changing the range leaves the value; leaving the field applies the range.
    spin->setMaximum(100);
    spin->setMaximum(40);
    // Neither new limit touches the text, so a change of range alone does not alter what the user
    // sees.
    QCOMPARE(spin->text(), QStringLiteral("45"));
    other->setFocus();
    QVERIFY(QTest::qWaitFor([other] { return other->hasFocus(); }));
    // Losing the focus applies the last range set, so 45 becomes 40.
    QCOMPARE(spin->text(), QStringLiteral("40"));
    // Text that reads as the minimum is left as it is.
    spin->setFocus();
    QVERIFY(QTest::qWaitFor([spin] { return spin->hasFocus(); }));
    QTest::keyClick(spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(spin, QStringLiteral("--"));
    other->setFocus();
    QVERIFY(QTest::qWaitFor([other] { return other->hasFocus(); }));
    // The field's value equals the minimum, so it already counts as being in range and there is
    // nothing to clamp. The odd text therefore stays.
    QCOMPARE(spin->text(), QStringLiteral("--"));
    QCOMPARE(spin->value(), 2);
}

// Pictures of the windows for a person to look at: set BKW_SCREENSHOT_DIR to a folder.
void TestSettings::screenshots()
{
    const QString dir = qEnvironmentVariable("BKW_SCREENSHOT_DIR");
    // Checks nothing by itself except that the pictures can be saved, so ordinary runs skip it.
    if (dir.isEmpty())
        QSKIP("BKW_SCREENSHOT_DIR is not set");
    TfrmSettings *s = settings();
    QVERIFY(s->grab().save(dir + "/settings-start.png"));
    s->OpenImage(VectorsDir + QStringLiteral("/tileart_128x96.bmp"));
    s->chkBackground->click();
    s->pnlColor->setColor(0x804020);
    s->speTiles->setValue(40);
    s->speColors->setValue(24);
    s->chkBlankTile->click();
    // Lets pending events run, so that the windows have settled before they are captured.
    QTest::qWait(50);
    QVERIFY(s->grab().save(dir + "/settings-open.png"));
    QVERIFY(view()->grab().save(dir + "/view-open.png"));
    // Shown without being modal, so the test keeps control and needs no ModalAnswer.
    m_windows->frmAbout->show();
    QTest::qWait(50);
    QVERIFY(m_windows->frmAbout->grab().save(dir + "/about.png"));
    m_windows->frmAbout->hide();
    // A photograph, so that the finished picture shows what the budgets did to it.
    s->OpenImage(VectorsDir + QStringLiteral("/photo_120x80.bmp"));
    QVERIFY(view()->grab().save(dir + "/view-photo.png"));
    s->speTiles->setValue(32);
    s->speColors->setValue(16);
    runJob();
    QTest::qWait(50);
    QVERIFY(progress()->grab().save(dir + "/progress-done.png"));
    QVERIFY(view()->grab().save(dir + "/view-done.png"));
}

// Supplies main() with a QApplication, which mainRoutine() casts to. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
