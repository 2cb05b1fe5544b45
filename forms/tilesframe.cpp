// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/tilesframe.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>

class TilesPaintBox : public QWidget
{
public:
    explicit TilesPaintBox(TfraTiles *frame) : QWidget(frame), m_frame(frame) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_frame->paintTilesBox(painter);
    }

private:
    TfraTiles *m_frame;
};

TfraTiles::TfraTiles(VectorQuant &vq, QWidget *parent) : QScrollArea(parent), m_vq(vq)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    pbxTiles = new TilesPaintBox(this);
    pbxTiles->setObjectName(QStringLiteral("pbxTiles"));
    pbxTiles->resize(256, 29);
    setWidget(pbxTiles);

    resize(256, 92);
}

int TfraTiles::clientWidth() const
{
    // Worked out rather than read from the viewport: a hidden frame lays out its scroll bar
    // only when it is shown, and the job sizes the preview before that.
    const bool needV = pbxTiles->height() > height();
    return width() - (needV ? verticalScrollBar()->sizeHint().width() : 0);
}

void TfraTiles::setPreviewHeight(uint32_t numTiles)
{
    const uint64_t tiles = numTiles;
    // The height is the preview's alone; no size constraint from elsewhere may hold it.
    pbxTiles->setMinimumSize(0, 0);
    pbxTiles->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    pbxTiles->resize(256, int((tiles + 31) / 32 * TileSize));
    if (clientWidth() < width()) {
        const uint64_t cols = uint64_t(std::max(1, columns()));
        pbxTiles->resize(256, int((tiles + cols - 1) / cols * TileSize));
    }
}

void TfraTiles::pbxTilesPaint()
{
    renderTiles();
    m_imageFresh = true;
    pbxTiles->repaint();
    m_imageFresh = false;
}

void TfraTiles::paintTilesBox(QPainter &painter)
{
    if (!m_imageFresh)
        renderTiles();
    if (!m_image.isNull())
        painter.drawImage(0, 0, m_image);
}

void TfraTiles::renderTiles()
{
    const QSize size = pbxTiles->size();
    if (size.isEmpty()) {
        m_image = QImage();
        return;
    }
    if (m_image.size() != size)
        m_image = QImage(size, QImage::Format_RGB32);
    // Out of memory the image is null: draw nothing.
    if (m_image.isNull())
        return;
    m_image.fill(palette().color(QPalette::Window));

    const std::vector<TVQTile> &tileset = m_vq.VQSettings.Tileset;
    if (tileset.empty())
        return;
    const int cols = std::max(1, columns());
    // Only entries that exist are drawn: LastTile is meaningful only once a job set up the tileset.
    const size_t count = std::min<size_t>(size_t(m_vq.LastTile) + 1, tileset.size());
    for (size_t i = 0; i < count; ++i) {
        const int cornerX = TileSize * int(i % size_t(cols));
        const int cornerY = TileSize * int(i / size_t(cols));
        if (cornerY >= size.height())
            break;
        const TVQTile &tile = tileset[i];
        for (int r = 0; r < TileSize && cornerY + r < size.height(); ++r) {
            auto *line = reinterpret_cast<QRgb *>(m_image.scanLine(cornerY + r));
            for (int c = 0; c < TileSize && cornerX + c < size.width(); ++c) {
                const TVQPixel &px = tile[r * TileSize + c];
                line[cornerX + c] = qRgb(px.R, px.G, px.B);
            }
        }
    }
}
