// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Brickweave developers
//
// The image view: the opened picture, the picture as the running job maps it, and the place
// where the user paints enhancement levels onto cells and picks the background colour.
#pragma once

#include "engine/vectorquant.h"

#include <QImage>
#include <QScrollArea>

#include <cstdint>

class QAbstractButton;

enum TViewMode : uint8_t { vmNone = 0, vmImage = 1, vmEnhance = 2, vmMapped = 3 };

class TfrmView : public QScrollArea
{
    Q_OBJECT

public:
    explicit TfrmView(VectorQuant &vq, QWidget *parent = nullptr);

    // The speed buttons of the settings window whose down state decides painting and picking
    // (either may be null: that tool is then never active).
    void setToolButtons(const QAbstractButton *btnColor, const QAbstractButton *btnEnhance);

    // Loads and tiles the picture, sizes and centres the window for it and shows it in vmImage.
    // Throws PictureError when the picture cannot be read; nothing changes then.
    void LoadImage(const QString &fileName);

    // Switches the mode; redraws when the mode changes, and always for vmMapped.
    void SetViewMode(TViewMode mode);
    TViewMode ViewMode() const { return m_viewMode; }

    // Sets every enhancement level to 0 without redrawing.
    void ResetEnhancements();

    // Rebuilds the picture from the quantizer state in the current mode and repaints at once.
    void pbxImagePaint();

    // The mouse handlers of the paint box, at paint-box coordinates. A double click arrives as
    // a second press.
    void pbxImageMouseDown(Qt::MouseButton button, const QPoint &pos);
    void pbxImageMouseMove(Qt::MouseButtons buttons, const QPoint &pos);
    void pbxImageMouseUp(const QPoint &pos);

    // How often the picture was rebuilt since creation (each pbxImagePaint and each repaint
    // of the paint box that did not follow one).
    int redrawCount() const { return m_redrawCount; }

    QWidget *pbxImage;
    uint8_t PaintLevel = 0;

signals:
    // R + 256 G + 65536 B of the pixel under a mouse release while btnColor is down.
    void colorPicked(uint32_t colorValue);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class ImagePaintBox;

    // The cell and the pixel within it under a paint-box point; false outside the picture.
    bool pixelAt(const QPoint &pos, int *tile, int *pixel) const;
    void renderImage();
    void paintImageBox(QPainter &painter);
    void sizeAndCentre(int width, int height);
    QSize viewportSizeFor(const QSize &clientSize, const QSize &contentSize) const;
    static bool isDown(const QAbstractButton *button);

    VectorQuant &m_vq;
    TViewMode m_viewMode = vmNone;
    const QAbstractButton *m_btnColor = nullptr;
    const QAbstractButton *m_btnEnhance = nullptr;
    QImage m_image;
    bool m_imageFresh = false; // m_image was just rebuilt for the repaint under way
    int m_redrawCount = 0;
};
