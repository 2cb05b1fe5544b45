// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// Whatever is dropped on the settings window by mistake gets the loader's own sentence in an
// error box, and the picture that was open stays open.

#include "engine/vectorquant.h"
#include "forms/settings.h"
#include "forms/startup.h"
#include "forms/view.h"
#include "platform/pictureloader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The next message box's caption, icon and text, answered with OK from a polling timer.
struct BoxSeen
{
    // Stays false when no box came up, which tells that case from a box with empty text.
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Must be created before the call that opens the box and lives in a scope around it. The timer is
// a member, so leaving the scope ends the polling; the BoxSeen passed in has to outlive the
// object.
class AnswerBox
{
public:
    explicit AnswerBox(BoxSeen &seen)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, &seen] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // Anything that is not a visible message box is passed over, and the timer tries again
            // 5 ms later.
            if (!box || !box->isVisible())
                return;
            // Everything is copied out before the click, since the click ends the box.
            seen = {true, box->windowTitle(), box->text(), box->icon()};
            // A box without an OK button is rejected instead: it has to close in some way, or its
            // event loop would hold the test forever.
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            m_timer.stop();
        });
        m_timer.start(5);
    }

private:
    QTimer m_timer;
};

// Delivers a drag enter and a drop straight to the widget, without a real drag. sendEvent returns
// only after the handler is done, so an error box opened by the drop runs its whole event loop
// inside this function.
void drop(QWidget *target, const QString &file)
{
    // The events only point to this object, so it has to live until both have been handled.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    const QPoint pos(20, 60);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // The enter is accepted for bad files too, even for a missing one: the refusal comes with the
    // drop, where it can be explained.
    QVERIFY(enter.isAccepted());
    QDropEvent dropEvent(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &dropEvent);
}

// Gives the sentence the loader itself throws for the file, or an empty string when the file
// loads. Exceptions other than PictureError pass through.
QString loaderMessage(const QString &fileName)
{
    try {
        loadPictureRaster(fileName);
    } catch (const PictureError &error) {
        return QString::fromStdString(error.message());
    }
    return QString();
}

} // namespace

class TestBadDrops : public QObject
{
    Q_OBJECT

private slots:
    void badDropKeepsTheOpenPicture_data();
    void badDropKeepsTheOpenPicture();
};

// The file name is the only column; the test decides by it what kind of bad file to make.
void TestBadDrops::badDropKeepsTheOpenPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("folder") << "folder.png";
    QTest::newRow("zero bytes") << "empty.png";
    QTest::newRow("text named .png") << "words.png";
    QTest::newRow("missing") << "gone.png";
    QTest::newRow("named pipe") << "pipe.bmp";
    QTest::newRow("BMP claiming 20000 x 20000") << "huge.bmp";
    QTest::newRow("7 x 7 pixels") << "tiny.png";
    QTest::newRow("JPEG cut in half") << "cut.jpg";
    QTest::newRow("spaces and non-ASCII letters") << "été 画像 leer.png";
}

void TestBadDrops::badDropKeepsTheOpenPicture()
{
    QFETCH(QString, name);
    // The error box is expected to carry this name as its caption.
    QCoreApplication::setApplicationName(QStringLiteral("Brickweave"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    QImage good(32, 16, QImage::Format_RGB32);
    good.fill(qRgb(40, 200, 120));
    const QString goodPath = dir.filePath(QStringLiteral("good.png"));
    QVERIFY(good.save(goodPath));

    if (name == QLatin1String("folder.png")) {
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (name == QLatin1String("pipe.bmp")) {
        // Opening a pipe for reading normally blocks until someone writes to it, and nobody does
        // here, so a loader that simply opened the file would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (name == QLatin1String("huge.bmp")) {
        QVERIFY(good.save(path, "BMP"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // A BMP header holds the width at byte 18 and the height at byte 22, both as little-endian
        // 32-bit numbers. Only these change: the file still has the pixels of a 32 x 16 picture.
        qToLittleEndian<qint32>(20000, bytes.data() + 18);
        qToLittleEndian<qint32>(20000, bytes.data() + 22);
        // readAll() left the position at the end; without the seek the patched bytes would be
        // appended.
        file.seek(0);
        file.write(bytes);
    } else if (name == QLatin1String("tiny.png")) {
        // One pixel short of a single 8 x 8 tile in both directions.
        QVERIFY(good.copy(0, 0, 7, 7).save(path));
    } else if (name == QLatin1String("cut.jpg")) {
        // Colours that change at every pixel, so that half the file is well into the scan.
        QImage photo(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x & 0xFF, y, (x + y) & 0xFF));
        }
        QVERIFY(photo.save(path, "JPEG"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The start of the file with its headers stays whole and the picture data breaks off, so
        // the failure comes only while decoding.
        QVERIFY(file.resize(file.size() / 2));
    } else if (name != QLatin1String("gone.png")) {
        // Reached by three names: words.png gets some text, while empty.png and the non-ASCII name
        // stay at zero bytes. For gone.png no file is made.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (name == QLatin1String("words.png"))
            file.write("just some words\n");
    }
    const QString expected = loaderMessage(path);
    // An empty text would mean that the loader accepted the file and the row tests nothing.
    QVERIFY(!expected.isEmpty());
    if (name == QLatin1String("cut.jpg"))
        QVERIFY(expected.endsWith(QLatin1String("damaged or incomplete and cannot be decoded.")));

    BrickweaveWindows windows;
    TfrmSettings *settings = windows.frmSettings;
    settings->show();
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    // The good picture is opened first, so that there is a state which the bad drop could spoil.
    settings->OpenImage(goodPath);
    VectorQuant &vq = windows.vq();
    // Held by value: a reference would compare the tiles with themselves after the drop.
    const auto tilesBefore = vq.VQSettings.ImageTiles;

    BoxSeen seen;
    {
        // The inner scope ends the polling as soon as the drop has returned.
        AnswerBox answer(seen);
        drop(settings, path);
    }
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Brickweave"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    // The window adds nothing to the loader's sentence and leaves nothing out.
    QCOMPARE(seen.text, expected);
    // Nothing else changed: the good picture is still the one shown and converted.
    QVERIFY(vq.VQSettings.ImageTiles == tilesBefore);
    QCOMPARE(windows.frmView->windowTitle(), QStringLiteral("BKW Image Viewer - good.png"));
    // The failed path must not be remembered as the last file either.
    QCOMPARE(settings->lastFileName(), goodPath);
    QVERIFY(settings->btnGo->isEnabled());
    QVERIFY(settings->isVisible() && settings->isEnabled());
}

QTEST_MAIN(TestBadDrops)
#include "tst_baddrops.moc"
