// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers

#include "forms/tilesframe.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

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
    m_budget = numTiles;
    const uint64_t tiles = numTiles;
    const int cell = TileSize * m_zoom;
    // The height is the preview's alone; no size constraint from elsewhere may hold it.
    pbxTiles->setMinimumSize(0, 0);
    pbxTiles->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const uint64_t fullRow = uint64_t(std::max(1, width() / cell));
    pbxTiles->resize(256, int((tiles + fullRow - 1) / fullRow * uint64_t(cell)));
    if (clientWidth() < width()) {
        const uint64_t cols = uint64_t(std::max(1, columns()));
        pbxTiles->resize(256, int((tiles + cols - 1) / cols * uint64_t(cell)));
    }
}

void TfraTiles::setZoom(int zoom)
{
    zoom = std::clamp(zoom, 1, MaxZoom);
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    setPreviewHeight(m_budget);
    pbxTilesPaint();
}

void TfraTiles::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    constexpr int Notch = 120;
    m_wheelAngle += event->angleDelta().y();
    const int notches = m_wheelAngle / Notch;
    m_wheelAngle -= notches * Notch;
    if (notches != 0)
        setZoom(m_zoom + notches);
    event->accept();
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
        painter.drawImage(QRect(QPoint(0, 0), m_image.size() * m_zoom), m_image);
}

void TfraTiles::renderTiles()
{
    // Drawn at 1x and shown scaled by the zoom.
    const QSize size(pbxTiles->width() / m_zoom, (pbxTiles->height() + m_zoom - 1) / m_zoom);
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
