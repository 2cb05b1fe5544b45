// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The tileset preview of the progress window: the tiles in use, each tile pixel a zoom x zoom
// block of screen pixels (1x at first), in rows as wide as the frame allows, scrolling
// vertically.
#pragma once

#include "engine/vectorquant.h"

#include <QImage>
#include <QScrollArea>

#include <cstdint>

class TfraTiles : public QScrollArea
{
    Q_OBJECT

public:
    explicit TfraTiles(VectorQuant &vq, QWidget *parent = nullptr);

    QWidget *pbxTiles;

    // Draws tileset entries 0..LastTile at once.
    void pbxTilesPaint();
    // Makes the paint box tall enough for a budget of numTiles tiles: as many a row as the frame
    // holds first (32 at 1x), then, if that height brings up the scroll bar, as many a row as
    // the narrower area holds.
    void setPreviewHeight(uint32_t numTiles);

    // The user zooms with Ctrl + wheel over the preview, or the progress window's Ctrl+=,
    // Ctrl+- and Ctrl+0; the preview is sized again for the same budget and redrawn.
    int zoom() const { return m_zoom; }
    void setZoom(int zoom);
    static constexpr int MaxZoom = 4;

    // The frame's width less the vertical scroll bar when the paint box needs one.
    int clientWidth() const;
    // Tiles per preview row.
    int columns() const { return clientWidth() / (TileSize * m_zoom); }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    friend class TilesPaintBox;

    void renderTiles();
    void paintTilesBox(QPainter &painter);

    VectorQuant &m_vq;
    QImage m_image;
    bool m_imageFresh = false;
    int m_zoom = 1;
    uint32_t m_budget = 0; // the tiles the preview was last sized for
    int m_wheelAngle = 0;  // eighths of a degree turned with Ctrl held, short of a notch
};
