// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/about.h"

#include "forms/placement.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace {

constexpr int TextLeft = 72; // right of the picture
constexpr int TextTop = 8;
constexpr int ButtonLeft = 374;

const QString DescriptionPath = QStringLiteral("StringFileInfo\\040904E4\\FileDescription");
const QString VersionPath = QStringLiteral("StringFileInfo\\040904E4\\FileVersion");
const QString CopyrightPath = QStringLiteral("StringFileInfo\\040904E4\\LegalCopyright");

} // namespace

TfrmAbout::TfrmAbout(VectorQuant &, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_versionInfo(VersionInfo::builtIn())
{
    setWindowTitle(QStringLiteral("About Brickweave"));
    // Drawn for a font 13 pixels high; the condensed face keeps the description clear of OK.
    QFont designFont = font();
    designFont.setFamilies(
        {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    designFont.setPixelSize(11);
    // Without the condensed face a smaller size keeps the description clear of OK.
    const QString description = m_versionInfo.query(DescriptionPath).value_or(QString());
    while (designFont.pixelSize() > 8 &&
           QFontMetrics(designFont).horizontalAdvance(description) > ButtonLeft - TextLeft - 4)
        designFont.setPixelSize(designFont.pixelSize() - 1);
    setFont(designFont);
    setFixedSize(442, 80);
    setSizeGripEnabled(false);

    Image1 = new QLabel(this);
    Image1->setGeometry(8, 8, 64, 64);
    Image1->setPixmap(QPixmap::fromImage(aboutPicture()));

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setGeometry(ButtonLeft, 8, 61, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);
}

void TfrmAbout::setVersionInfo(const VersionInfo &info)
{
    m_versionInfo = info;
    update();
}

QList<TfrmAbout::TextLine> TfrmAbout::textLines() const
{
    QList<TextLine> lines;
    if (m_versionInfo.isEmpty())
        return lines;
    const int h = QFontMetrics(font()).size(Qt::TextSingleLine, QStringLiteral("X")).height();
    if (const auto description = m_versionInfo.query(DescriptionPath))
        lines.append({QPoint(TextLeft, TextTop), *description});
    if (const auto version = m_versionInfo.query(VersionPath))
        lines.append({QPoint(TextLeft, TextTop + h), QStringLiteral("Version ") + *version});
    if (const auto copyright = m_versionInfo.query(CopyrightPath))
        lines.append({QPoint(TextLeft, TextTop + 3 * h), *copyright});
    return lines;
}

void TfrmAbout::FormPaint()
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    for (const TextLine &line : textLines())
        painter.drawText(line.topLeft + QPoint(0, metrics.ascent()), line.text);
}

void TfrmAbout::paintEvent(QPaintEvent *)
{
    FormPaint();
}

void TfrmAbout::btnOKClick()
{
    accept();
}

void TfrmAbout::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (const QScreen *screen = this->screen())
        move(centredIn(screen->geometry(), frameGeometry().size()).topLeft());
}

// Bricks of 16 x 8 pixels in rows shifted by half a brick, each with a light top edge, a dark
// bottom edge and a line of mortar, and a diagonal band of blue bricks across the wall: the
// picture is built from whole 8 x 8 tiles, the way the program builds backgrounds. The corners
// are cut and left transparent.
QImage TfrmAbout::aboutPicture()
{
    enum : uint8_t {
        Clear,
        Mortar,
        BrickDark,
        Brick,
        BrickLight,
        BrickEdge,
        BandDark,
        Band,
        BandLight,
        BandEdge,
        ColorCount
    };
    QImage image(64, 64, QImage::Format_Indexed8);
    QList<QRgb> colors(256, qRgb(0, 0, 0));
    colors[Clear] = qRgba(0, 0, 0, 0);
    colors[Mortar] = qRgb(0x38, 0x30, 0x48);
    colors[BrickDark] = qRgb(0x90, 0x30, 0x20);
    colors[Brick] = qRgb(0xC8, 0x50, 0x30);
    colors[BrickLight] = qRgb(0xE8, 0x80, 0x48);
    colors[BrickEdge] = qRgb(0xF8, 0xB8, 0x78);
    colors[BandDark] = qRgb(0x18, 0x58, 0x88);
    colors[Band] = qRgb(0x30, 0x88, 0xB8);
    colors[BandLight] = qRgb(0x58, 0xB0, 0xD8);
    colors[BandEdge] = qRgb(0xA0, 0xE0, 0xF0);
    image.setColorTable(colors);

    for (int y = 0; y < 64; ++y) {
        uchar *line = image.scanLine(y);
        const int row = y / 8;
        const int shift = (row % 2) * 8;
        for (int x = 0; x < 64; ++x) {
            const int brick = (x + shift) / 16;
            const int bx = (x + shift) % 16;
            const int by = y % 8;
            const bool band = (brick * 2 - row + 16) % 5 == 0; // a rising diagonal
            const int variant = (brick * 7 + row * 3) % 3;     // a little unevenness
            uint8_t c;
            if (by == 7 || bx == 15)
                c = Mortar;
            else if (by == 0)
                c = band ? BandEdge : BrickEdge;
            else if (by == 6)
                c = band ? BandDark : BrickDark;
            else
                c = uint8_t((band ? Band : Brick) + (variant == 2 && bx > 1 && bx < 13 ? 1 : 0));
            line[x] = c;
        }
    }
    // Cut each corner along a small diagonal.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3 - y; ++x) {
            image.setPixel(x, y, Clear);
            image.setPixel(63 - x, y, Clear);
            image.setPixel(x, 63 - y, Clear);
            image.setPixel(63 - x, 63 - y, Clear);
        }
    }
    static_assert(ColorCount <= 256);
    return image;
}
