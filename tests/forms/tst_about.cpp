// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The about box: its layout, the three lines it takes from the version information and where
// they go, what it shows when the information is missing or under another code page, and how
// its modal showing ends.

#include "engine/vectorquant.h"
#include "forms/about.h"
#include "forms/versioninfo.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// Checks the about box from outside: tests build a box on the shared quantizer, some with version
// information of their own, and compare the text lines it reports or the pixels it grabs. The
// expected positions come from one measured text height, so they follow whatever font the machine
// has. Version queries are also tested without a box. Modal showings block inside exec(), so their
// answer is set up beforehand by a polling timer that acts from within that event loop.
const QString English = QStringLiteral("040904E4");

// Runs action on the modal widget as soon as it shows (polling from inside its event loop).
void whenModal(std::function<void(QWidget *)> action)
{
    // The timer has no parent. Its handler frees it, by deleteLater() because it is then still
    // inside the timer's own signal.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // Both captures are copies, since whenModal returns before the first timeout.
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            // Stopped before the action runs: an action that enters an event loop would otherwise
            // be started again by the next timeout.
            timer->stop();
            timer->deleteLater();
            action(modal);
        }
    });
    timer->start();
}

// The row height h that the tests count in, measured with the widget's own font instead of a fixed
// number of pixels.
int textHeight(const QWidget &w)
{
    return QFontMetrics(w.font()).size(Qt::TextSingleLine, QStringLiteral("X")).height();
}

// Whether any pixel in the rectangle differs from the window colour.
bool hasInk(const QImage &image, const QRect &area, QRgb background)
{
    // QRect's right() and bottom() are the last column and row inside it, hence <=: QRect(8, 8,
    // 64, 64) covers 8 to 71.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != background)
                return true;
    return false;
}

} // namespace

class TestAbout : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void picture();
    void builtInLines();
    void linesFromInformation_data();
    void linesFromInformation();
    void paintsTheLinesAndNothingElse();
    void versionQueries_data();
    void versionQueries();
    void modalEndings_data();
    void modalEndings();

private:
    // Only handed to the box's constructor; no test here runs a job on it.
    VectorQuant m_vq;
};

void TestAbout::layout()
{
    TfrmAbout about(m_vq);
    QCOMPARE(about.windowTitle(), QStringLiteral("About Brickweave"));
    QCOMPARE(about.size(), QSize(442, 80));
    // Equal minimum and maximum sizes are what keeps the user from resizing the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.Image1->geometry(), QRect(8, 8, 64, 64));
    QCOMPARE(about.btnOK->geometry(), QRect(374, 8, 61, 25));
    QCOMPARE(about.btnOK->text(), QStringLiteral("OK"));
    QVERIFY(about.btnOK->isDefault());
    QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));

    // The position is checked only after the window is exposed, because the frame is not settled
    // before that.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QRect screen = about.screen()->geometry();
    const QRect frame = about.frameGeometry();
    // Centred with whole-number division: a frame 442 wide on a screen 1920 wide starts at (1920 -
    // 442) / 2 = 739.
    QCOMPARE(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    QCOMPARE(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
}

void TestAbout::picture()
{
    const QImage image = TfrmAbout::aboutPicture();
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.colorCount(), 256);
    // The corners are see-through, the middle is not, and it is more than one colour.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(63, 63)), 0);
    QCOMPARE(qAlpha(image.pixel(32, 32)), 255);
    // Counts the palette indexes in use, so two entries of equal colour count as two.
    QSet<int> used;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            used.insert(image.pixelIndex(x, y));
    QVERIFY(used.size() >= 6);
}

void TestAbout::builtInLines()
{
    TfrmAbout about(m_vq);
    const int h = textHeight(about);
    const QList<TfrmAbout::TextLine> lines = about.textLines();
    QCOMPARE(lines.size(), 3);
    // Text starts at x = 72, right where the picture (8 + 64) ends.
    QCOMPARE(lines[0].topLeft, QPoint(72, 8));
    QVERIFY(lines[0].text.startsWith(QStringLiteral("Brickweave")));
    QVERIFY(lines[0].text.contains(QStringLiteral("Game Boy Advance")));
    QCOMPARE(lines[1].topLeft, QPoint(72, 8 + h));
    QCOMPARE(lines[1].text, QStringLiteral("Version " BKW_VERSION));
    // Row 2 stays empty, so with h = 13 the three lines stand at y = 8, 21 and 47.
    QCOMPARE(lines[2].topLeft, QPoint(72, 8 + 3 * h));
    QCOMPARE(lines[2].text, QStringLiteral("Copyright (C) 2026 The Brickweave developers"));
    // The description ends before the OK button.
    QVERIFY(72 + QFontMetrics(about.font()).horizontalAdvance(lines[0].text) < 374);
}

void TestAbout::linesFromInformation_data()
{
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QStringList>("names"); // FileDescription, FileVersion, LegalCopyright present
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QList<int>>("rows"); // multiples of h below y = 8

    const QStringList all = {"FileDescription", "FileVersion", "LegalCopyright"};
    QTest::newRow("all three") << English << all << QStringList{"Desc", "Version 1.2.3.4", "Legal"}
                               << QList<int>{0, 1, 3};
    // The table's key is matched without regard to case.
    QTest::newRow("lower-case code page")
        << QStringLiteral("040904e4") << all << QStringList{"Desc", "Version 1.2.3.4", "Legal"}
        << QList<int>{0, 1, 3};
    // A table under another code page is not used as a fallback: no line appears at all.
    QTest::newRow("Unicode code page")
        << QStringLiteral("040904B0") << all << QStringList{} << QList<int>{};
    QTest::newRow("no version") << English << QStringList{"FileDescription", "LegalCopyright"}
                                << QStringList{"Desc", "Legal"} << QList<int>{0, 3};
    QTest::newRow("only copyright")
        << English << QStringList{"LegalCopyright"} << QStringList{"Legal"} << QList<int>{3};
}

void TestAbout::linesFromInformation()
{
    QFETCH(QString, translation);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, rows);

    const QMap<QString, QString> values = {
        {"FileDescription", "Desc"}, {"FileVersion", "1.2.3.4"}, {"LegalCopyright", "Legal"}};
    // Starts empty, so a name left out of the row is really absent from the information and not
    // just an empty string.
    VersionInfo info;
    for (const QString &name : names)
        info.setString(translation, name, values[name]);
    TfrmAbout about(m_vq);
    about.setVersionInfo(info);
    const int h = textHeight(about);
    const QList<TfrmAbout::TextLine> lines = about.textLines();
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].text, expected[i]);
        QCOMPARE(lines[i].topLeft, QPoint(72, 8 + rows[i] * h));
    }
}

// The painted box: ink on the three text rows right of the picture, none on the empty row and
// none at all when the information has no English table.
void TestAbout::paintsTheLinesAndNothingElse()
{
    TfrmAbout about(m_vq);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const int h = textHeight(about);
    const QImage shown = about.grab().toImage();
    // A point right of the picture and below the text rows, which end at 8 + 4h (60 with h = 13),
    // gives the plain window colour.
    const QRgb background = shown.pixel(100, 75);
    // The area ends at x = 371, just short of the OK button at 374, whose pixels would count as
    // ink.
    const auto row = [h](int k) { return QRect(72, 8 + k * h, 300, h); };
    QVERIFY(hasInk(shown, row(0), background));
    QVERIFY(hasInk(shown, row(1), background));
    // Two pixels are cut off at the top and bottom so that strokes reaching over from rows 1 and 3
    // do not count.
    QVERIFY(!hasInk(shown, row(2).adjusted(0, 2, 0, -2), background));
    QVERIFY(hasInk(shown, row(3), background));

    VersionInfo other;
    other.setString(QStringLiteral("040904B0"), QStringLiteral("FileDescription"),
                    QStringLiteral("Desc"));
    about.setVersionInfo(other);
    const QImage blank = about.grab().toImage();
    // Over the full height this time, so a line drawn at any row would be found.
    QVERIFY(!hasInk(blank, QRect(72, 0, 300, 80), background));
    about.setVersionInfo(VersionInfo());
    QVERIFY(!hasInk(about.grab().toImage(), QRect(72, 0, 300, 80), background));
    // The picture is there in every case.
    QVERIFY(hasInk(blank, QRect(8, 8, 64, 64), background));
}

void TestAbout::versionQueries_data()
{
    QTest::addColumn<QString>("path");
    // Null and empty differ here: QString() expects no answer from the query.
    QTest::addColumn<QString>("expected"); // null: no answer

    QTest::newRow("description") << "StringFileInfo\\040904E4\\FileDescription"
                                 << "Desc";
    QTest::newRow("leading separator") << "\\StringFileInfo\\040904E4\\FileDescription"
                                       << "Desc";
    QTest::newRow("any case") << "stringfileinfo\\040904e4\\filedescription"
                              << "Desc";
    QTest::newRow("other code page") << "StringFileInfo\\040904B0\\FileDescription" << QString();
    QTest::newRow("other language") << "StringFileInfo\\040704E4\\FileDescription" << QString();
    QTest::newRow("unknown name") << "StringFileInfo\\040904E4\\Comments" << QString();
    // A path needs exactly three parts, block, table and name; this row has two and the next one
    // four.
    QTest::newRow("no name") << "StringFileInfo\\040904E4" << QString();
    QTest::newRow("too deep") << "StringFileInfo\\040904E4\\FileDescription\\x" << QString();
    QTest::newRow("other block") << "VarFileInfo\\040904E4\\FileDescription" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestAbout::versionQueries()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    VersionInfo info;
    info.setString(English, QStringLiteral("FileDescription"), QStringLiteral("Desc"));
    const std::optional<QString> answer = info.query(path);
    // Checked first, as a mismatch ends the test here; the comparison below then runs only for
    // paths that have an answer.
    QCOMPARE(answer.has_value(), !expected.isNull());
    if (answer)
        QCOMPARE(*answer, expected);

    const VersionInfo builtIn = VersionInfo::builtIn();
    // value_or turns a missing answer into a failed comparison instead of a read of an empty
    // optional.
    QCOMPARE(
        builtIn.query(QStringLiteral("StringFileInfo\\040904E4\\FileVersion")).value_or(QString()),
        QStringLiteral(BKW_VERSION));
    QVERIFY(!builtIn.query(QStringLiteral("StringFileInfo\\040904B0\\FileVersion")));
}

void TestAbout::modalEndings_data()
{
    QTest::addColumn<int>("how"); // 0 OK button, 1 Enter, 2 close box, 3 Escape
    QTest::addColumn<int>("result");
    QTest::newRow("OK button") << 0 << int(QDialog::Accepted);
    QTest::newRow("Enter") << 1 << int(QDialog::Accepted);
    QTest::newRow("close box") << 2 << int(QDialog::Rejected);
    QTest::newRow("Escape") << 3 << int(QDialog::Rejected);
}

void TestAbout::modalEndings()
{
    QFETCH(int, how);
    QFETCH(int, result);
    TfrmAbout about(m_vq);
    // Set up before exec(), which does not return until the box is closed.
    whenModal([how](QWidget *modal) {
        auto *box = qobject_cast<TfrmAbout *>(modal);
        QVERIFY(box);
        if (how == 0)
            QTest::mouseClick(box->btnOK, Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(box, Qt::Key_Return);
        else if (how == 2)
            box->close();
        else
            QTest::keyClick(box, Qt::Key_Escape);
    });
    QCOMPARE(about.exec(), result);
    QVERIFY(!about.isVisible());
    // Reused for the next showing.
    whenModal([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Enter); });
    // Run on the same object after each ending, so a Rejected left over from the first showing
    // must not come back. Key_Enter is the keypad's key, Key_Return above the main one.
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
