// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The tileset preview of the progress window: the tiles in use, one screen pixel per tile pixel,
// in rows as wide as the frame allows, scrolling vertically.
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
    // Makes the paint box tall enough for a budget of numTiles tiles: 32 a row first, then, if
    // that height brings up the scroll bar, as many a row as the narrower area holds.
    void setPreviewHeight(uint32_t numTiles);

    // The frame's width less the vertical scroll bar when the paint box needs one.
    int clientWidth() const;
    // Tiles per preview row.
    int columns() const { return clientWidth() / TileSize; }

private:
    friend class TilesPaintBox;

    void renderTiles();
    void paintTilesBox(QPainter &painter);

    VectorQuant &m_vq;
    QImage m_image;
    bool m_imageFresh = false;
};
